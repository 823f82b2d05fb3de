"""Misbehaving peers of the robot link, on 127.0.0.1, built on the websockets library.

  fake-host MODE     a robot host that answers acquireRobot, then misbehaves (MODE below): records
                     out of bounds and a forged log line ("records"), an error list that the message cannot hold
                     ("huge-errors"), an unknown code ("unknown"), records of 300 APIs the sheet does
                     not have and 12,000 chunk references in 13 messages, 1,000 of them twice ("flood")
  blob-host          a blob host: answers fetchBlobFile with an unasked chunk first, then the asked
                     one holding 20 MiB; counts the requests it sees in flight
  spool-host         a camera spool host: on record, sends frames with odd times
  bad-client PORT M  a client of our robot host sending message M (see BAD below)
  forge-client PORT M...
                     a client of our robot host sending the messages M (see FORGED below) with
                     control characters and forged log lines in every text, then a log "forged done"
  files-client PORT PAGE HOLD NAME:SIZE...
                     a client of our robot host that sends data files of SIZE bytes ("npz=V": a
                     numpy archive whose member x is the 1x1 matrix V), then loadSheet of the page
                     text in file PAGE ("-": no page) and, when it loads, runs it to its end ("!"
                     before PAGE: it does not); prints "HOLD" and keeps the connection HOLD seconds
  blob-client PORT REQ...
                     a client of our host's blob channel asking, in turn, for each REQ: "file:ID" a
                     whole chunk file, "blob:ID:OFFSET:SIZE" a blob (ids in hex); prints
                     "GOT code size hex" per answer (the hex of at most 32 bytes of what came back)
  reset-client PORT PAGE
                     a client of our robot host that loads the page text in file PAGE, starts its
                     run and, once it has started, resets the connection; prints "RESET"
  hoard-client PORT ID N SECONDS
                     a raw client of our host's blob channel that asks N times for the chunk file ID
                     (hex) and reads nothing for SECONDS; prints "ASKED N", then "HELD"

Each server prints "PORT n" once listening and serves one connection.
"""
import asyncio
import socket
import struct
import sys
import time

import websockets


def out(*a):
    print(*a, flush=True)


def s8(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack("<Q", len(b)) + b


def i32(x):
    return struct.pack("<i", x)


def u32(x):
    return struct.pack("<I", x)


def u64(x):
    return struct.pack("<Q", x)


def f64(x):
    return struct.pack("<d", x)


def code_of(m):
    return struct.unpack("<i", m[:4])[0]


async def serve_one(handler):
    done = asyncio.get_running_loop().create_future()

    async def wrapped(ws, path=None):
        out("PATH", ws.path)
        out("AUTH", ws.request_headers.get("Authorization", ""))
        try:
            await handler(ws)
        except websockets.ConnectionClosed:
            pass
        out("CLOSE", ws.close_code)
        if not done.done():
            done.set_result(None)

    async with websockets.serve(wrapped, "127.0.0.1", 0, max_size=None, compression=None) as server:
        out("PORT", server.sockets[0].getsockname()[1])
        await asyncio.wait_for(done, 60)


def replay_record(name, tick, payload):
    return b"\x01" + s8(name) + u32(tick) + s8(payload)


async def fake_host(ws, mode, rec_size):
    async for m in ws:
        c = code_of(m)
        out("RX", c)
        if c == 1440:  # acquireRobot
            await ws.send(i32(1441))
        elif c == 1437:  # loadSheet
            if mode == "huge-errors":
                # An error list claiming 2^60 entries in a short message.
                await ws.send(i32(1438) + u64(1 << 60) + b"x" * 16)
            elif mode == "records":
                await ws.send(i32(1443) + f64(float("nan")))
                await ws.send(i32(1337) + s8(b"from host\nFAKE LOG LINE\x1b[31m"))
                recs = (replay_record("robot", 5, b"\x00" * rec_size)
                        + replay_record("robot", 1_000_000_000, b"\x00" * rec_size)
                        + replay_record("robot", 6, b"\x00" * (rec_size + 4))
                        + replay_record("stranger", 2, b"abc"))
                await ws.send(i32(1447) + recs + b"\x00")
                await ws.send(i32(1449) + u64(1) + u64(0x1234) + u32(0) + u32(0) + b"127.0.0.1".ljust(16, b"\0"))
                await ws.send(i32(1445))
            elif mode == "flood":
                await ws.send(i32(1443) + f64(1.7e9))
                recs = replay_record("robot", 1, b"\x00" * rec_size)
                for k in range(300):
                    for tick in range(3):
                        recs += replay_record(f"stranger{k}", tick, b"s" * 1000)
                await ws.send(i32(1447) + recs + b"\x00")

                def ref(cid):
                    return u64(cid) + u32(0) + u32(0) + b"127.0.0.1".ljust(16, b"\0")
                for m in range(12):
                    await ws.send(i32(1449) + u64(1000) + b"".join(ref(0x10000 + m * 1000 + j) for j in range(1000)))
                await ws.send(i32(1449) + u64(1000) + b"".join(ref(0x10000 + j) for j in range(1000)))
                await ws.send(i32(1445))
            elif mode == "unknown":
                await ws.send(i32(4242) + b"trailing")
                await ws.send(i32(1445))


async def blob_host(ws):
    in_flight = 0
    async for m in ws:
        c = code_of(m)
        if c == 1541:  # fetchBlobFile
            (cid,) = struct.unpack("<Q", m[4:12])
            in_flight += 1
            out("ASK", f"{cid:x}", in_flight)
            if cid == 0x5000:
                await ws.send(i32(1542) + u64(0x9999) + s8(b"unasked"))
                await ws.send(i32(1542) + u64(cid) + s8(b"z" * (20 << 20)))
            else:
                await ws.send(i32(1543) + u64(cid))
            in_flight -= 1


async def spool_host(ws):
    async for m in ws:
        if code_of(m) != 1537:
            continue
        out("RECORD", len(m))

        def frame(t1, t2, width):
            mat = struct.pack("<16f", *([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]))
            ref = u64(0xabc0000) + u32(0) + u32(10) + b"spool".ljust(16, b"\0")
            return i32(1546) + f64(t1) + f64(t2) + mat + i32(1) + i32(width) + i32(1) + ref + s8(b"")
        # Before the client began (index 0), two in one step (the second stays), beyond the run,
        # and not-a-number times.
        await ws.send(frame(0.0, -100.0, 1))
        await ws.send(frame(0.0, 0.05, 2))
        await ws.send(frame(0.0, 0.051, 3))
        await ws.send(frame(0.0, 1e6, 4))
        await ws.send(frame(float("nan"), 0.0, 5))
        await ws.send(i32(1337) + s8("sent"))


BAD = {
    # loadSheet claiming 2^32-1 pages in a message of a few bytes.
    "pages": i32(1437) + u32(0xFFFFFFFF) + b"abc",
    # loadSheet whose page name claims 2^62 bytes.
    "pagename": i32(1437) + u32(1) + u64(1 << 62) + b"p.pk",
    # stuffThisFileInYourCache with a blob above the limit.
    "blob": i32(1451) + s8("f") + u64(1_000_000_001),
}


FORGED = {
    "acquire": i32(1440) + s8(b"me\r\nrobot host: FAKE LOG LINE") + s8(""),
    # A data file beyond the host's limit: its name is in the refusal.
    "file": i32(1451) + s8(b"/pk-test/f\nFAKE LOG LINE") + s8(b"z" * 100),
    # loadSheet of no page, with a forged API type in the expected versions.
    "versions": i32(1437) + u32(0) + u64(1) + s8(b"api\nFAKE LOG LINE") + s8(b"1\x1b]0;title\x07"),
    "cell": i32(1446) + s8(b"c\nFAKE LOG LINE\x1b[2J") + u64(0),
    "log": i32(1337) + s8(b"hello\nrobot host: FAKE LOG LINE\x1b[31m\xc2\x9b"),
    # A page whose line the sheet loader shows in its error.
    "page": i32(1437) + u32(1) + s8(b"p.pk") + s8(b"# Plenvik2\n#bogus \x1b[2J\rFAKE LOG LINE\n") + u64(0),
}


async def forge_client(port, which):
    async with websockets.connect(f"ws://127.0.0.1:{port}/plenvik-robot", max_size=None, compression=None) as ws:
        for w in which:
            await ws.send(FORGED[w])
        await ws.send(i32(1337) + s8("forged done"))
        await asyncio.sleep(0.5)
    out("SENT")


async def bad_client(port, which):
    async with websockets.connect(f"ws://127.0.0.1:{port}/plenvik-robot", max_size=None, compression=None) as ws:
        await ws.send(i32(1440) + s8("") + s8(""))
        out("GOT", code_of(await ws.recv()))
        await ws.send(BAD[which])
        try:
            while True:
                m = await asyncio.wait_for(ws.recv(), 10)
                out("GOT", code_of(m))
        except websockets.ConnectionClosed:
            pass
        out("CLOSE", ws.close_code)


def file_bytes(spec):
    if spec.startswith("npz="):
        import io
        import numpy as np
        out = io.BytesIO()
        np.savez(out, x=np.array([[float(spec[4:])]], dtype=np.float32))
        return out.getvalue()
    return b"z" * int(spec)


async def files_client(port, page, hold, files):
    async with websockets.connect(f"ws://127.0.0.1:{port}/plenvik-robot", max_size=None, compression=None) as ws:
        async def answer():
            m = await asyncio.wait_for(ws.recv(), 30)
            c = code_of(m)
            if c == 1337:
                (n,) = struct.unpack("<Q", m[4:12])
                out("LOG", m[12:12 + n].decode(errors="replace"))
            else:
                out("GOT", c)
            return c

        await ws.send(i32(1440) + s8("") + s8(""))
        await answer()
        for f in files:
            name, spec = f.rsplit(":", 1)
            await ws.send(i32(1451) + s8(name) + s8(file_bytes(spec)))
        run = not page.startswith("!")
        page = page.lstrip("!")
        pages = []
        if page != "-":
            with open(page, "rb") as fp:
                pages.append((b"live.pk", fp.read()))
        await ws.send(i32(1437) + u32(len(pages)) + b"".join(s8(n) + s8(t) for n, t in pages) + u64(0))
        c = 0
        while c not in (1438, 1439):
            c = await answer()
        if c == 1438 and pages and run:
            await ws.send(i32(1442))
            while c != 1445:
                c = await answer()
        out("HOLD")
        await asyncio.sleep(hold)


async def blob_client(port, reqs):
    async with websockets.connect(f"ws://127.0.0.1:{port}/plenvik-camera", max_size=None, compression=None) as ws:
        for r in reqs:
            kind, *f = r.split(":")
            if kind == "file":
                await ws.send(i32(1541) + u64(int(f[0], 16)))
            else:
                ref = u64(int(f[0], 16)) + u32(int(f[1])) + u32(int(f[2])) + b"h".ljust(16, b"\0")
                await ws.send(i32(1538) + ref)
            m = await asyncio.wait_for(ws.recv(), 30)
            c = code_of(m)
            body = b""
            if c == 1542:
                (n,) = struct.unpack("<Q", m[12:20])
                body = m[20:20 + n]
            elif c == 1539:
                (n,) = struct.unpack("<Q", m[36:44])
                body = m[44:44 + n]
            out("GOT", c, len(body), body[:32].hex())


async def reset_client(port, page):
    async with websockets.connect(f"ws://127.0.0.1:{port}/plenvik-robot", max_size=None, compression=None) as ws:
        await ws.send(i32(1440) + s8("") + s8(""))
        with open(page, "rb") as fp:
            text = fp.read()
        await ws.send(i32(1437) + u32(1) + s8(b"live.pk") + s8(text) + u64(0))
        c = 0
        while c not in (1438, 1439):
            c = code_of(await asyncio.wait_for(ws.recv(), 30))
        out("GOT", c)
        if c != 1438:
            return
        await ws.send(i32(1442))
        while c != 1443:
            c = code_of(await asyncio.wait_for(ws.recv(), 30))
        out("GOT", c)
        sock = ws.transport.get_extra_info("socket")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        ws.transport.abort()
        out("RESET")


def hoard_client(port, file_id, n, seconds):
    """Asks for a chunk file n times on a raw socket that reads nothing for that long."""
    import base64
    import os
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 10)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16))
    s.sendall(b"GET /plenvik-camera HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            break
        head += chunk
    out("STATUS", head.split(b"\r\n")[0].decode(errors="replace"))
    # Masked with an all-zero key, the payload stays as it is.
    req = i32(1541) + u64(file_id)
    s.sendall((bytes([0x82, 0x80 | len(req)]) + b"\0\0\0\0" + req) * n)
    out("ASKED", n)
    time.sleep(seconds)
    out("HELD")
    s.close()


def main():
    mode = sys.argv[1]
    if mode == "fake-host":
        sub = sys.argv[2]
        size = int(sys.argv[3]) if len(sys.argv) > 3 else 8
        asyncio.run(serve_one(lambda ws: fake_host(ws, sub, size)))
    elif mode == "blob-host":
        asyncio.run(serve_one(blob_host))
    elif mode == "spool-host":
        asyncio.run(serve_one(spool_host))
    elif mode == "bad-client":
        asyncio.run(bad_client(int(sys.argv[2]), sys.argv[3]))
    elif mode == "forge-client":
        asyncio.run(forge_client(int(sys.argv[2]), sys.argv[3:]))
    elif mode == "files-client":
        asyncio.run(files_client(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), sys.argv[5:]))
    elif mode == "blob-client":
        asyncio.run(blob_client(int(sys.argv[2]), sys.argv[3:]))
    elif mode == "reset-client":
        asyncio.run(reset_client(int(sys.argv[2]), sys.argv[3]))
    elif mode == "hoard-client":
        hoard_client(int(sys.argv[2]), int(sys.argv[3], 16), int(sys.argv[4]), float(sys.argv[5]))
    else:
        raise SystemExit("unknown mode " + mode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
