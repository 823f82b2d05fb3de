"""Websocket peers built on the websockets library, for tests and the benchmark.

  echo-server                 serve one connection on 127.0.0.1, echo every message; report the
                              request's User-Agent and the close code and reason
  client PORT PATH N          send N numbered binary messages, expect each echoed in order
  load PORT PATH CLIENTS N    CLIENTS concurrent clients, N messages each, all echoed in order
  send PORT PATH HEX...       send the given binary messages, then wait for the server's close
  bench PORT PATH N M         echo throughput of N pipelined 64-byte messages, then the p99
                              round trip of M one-at-a-time messages
"""
import asyncio
import struct
import sys
import time

import websockets


def out(*a):
    print(*a, flush=True)


def cereal_string(b):
    """A string in cereal's binary archive: 64-bit little-endian length, then the bytes."""
    return struct.pack("<Q", len(b)) + b


async def echo_server():
    done = asyncio.get_running_loop().create_future()

    async def handler(ws, path=None):
        out("UA", ws.request_headers.get("User-Agent", ""))
        out("PATH", ws.path)
        try:
            async for m in ws:
                kind = "binary" if isinstance(m, bytes) else "text"
                out("MSG", kind, len(m), m.hex() if len(m) <= 64 else "")
                try:
                    await ws.send(m)
                except websockets.ConnectionClosed:
                    pass  # the peer closed; still report what it sent before
        except websockets.ConnectionClosed:
            pass
        out("CLOSE", ws.close_code, repr(ws.close_reason))
        if not done.done():
            done.set_result(None)

    async with websockets.serve(handler, "127.0.0.1", 0, max_size=None, compression=None) as server:
        out("PORT", server.sockets[0].getsockname()[1])
        await done


async def client(port, path, n):
    async with websockets.connect(f"ws://127.0.0.1:{port}{path}", max_size=None, compression=None) as ws:
        out("SERVER", ws.response_headers.get("Server", ""))
        # One cereal string per message; odd messages carry bytes after it, which the end ignores.
        for i in range(n):
            await ws.send(cereal_string(struct.pack("<I", i) + b"x" * (i % 50)) + (b"junk" if i % 2 else b""))
        for i in range(n):
            m = await ws.recv()
            if m != cereal_string(struct.pack("<I", i) + b"x" * (i % 50)):
                out("BAD", i, m[:16].hex())
                return 1
        out("OK", n)
    return 0


async def one_load_client(port, path, cid, n, errors):
    async with websockets.connect(f"ws://127.0.0.1:{port}{path}", max_size=None, compression=None) as ws:
        def msg(i):
            return cereal_string(struct.pack("<II", cid, i) + b"p" * (i % 64))

        async def sender():
            for i in range(n):
                await ws.send(msg(i))
        task = asyncio.create_task(sender())
        for i in range(n):
            m = await ws.recv()
            if m != msg(i):
                errors.append((cid, i, m[8:16].hex()))
                break
        await task


async def load(port, path, clients, n):
    errors = []
    t0 = time.monotonic()
    try:
        await asyncio.wait_for(
            asyncio.gather(*(one_load_client(port, path, c, n, errors) for c in range(clients))), 55)
    except asyncio.TimeoutError:
        errors.append("time-out")
    out("TIME", f"{time.monotonic() - t0:.3f}")
    if errors:
        out("BAD", errors[:5])
        return 1
    out("OK", clients * n)
    return 0


async def send(port, path, hexes):
    async with websockets.connect(f"ws://127.0.0.1:{port}{path}", max_size=None, compression=None) as ws:
        for h in hexes:
            await ws.send(bytes.fromhex(h))
        try:
            while True:
                m = await asyncio.wait_for(ws.recv(), 10)
                out("MSG", m.hex())
        except websockets.ConnectionClosed:
            pass
        out("CLOSE", ws.close_code, repr(ws.close_reason))
    return 0


async def bench(port, path, n, m):
    body = cereal_string(b"b" * 56)
    async with websockets.connect(f"ws://127.0.0.1:{port}{path}", max_size=None, compression=None) as ws:
        t0 = time.perf_counter()

        async def sender():
            for _ in range(n):
                await ws.send(body)
        task = asyncio.create_task(sender())
        for _ in range(n):
            if await ws.recv() != body:
                out("BAD")
                return 1
        await task
        out("RATE", f"{n / (time.perf_counter() - t0):.0f}")
        rtts = []
        for _ in range(m):
            t = time.perf_counter()
            await ws.send(body)
            await ws.recv()
            rtts.append(time.perf_counter() - t)
        rtts.sort()
        out("P50", f"{rtts[len(rtts) // 2] * 1e6:.0f}")
        out("P99", f"{rtts[int(len(rtts) * 0.99)] * 1e6:.0f}")
    return 0


def main():
    mode = sys.argv[1]
    if mode == "echo-server":
        asyncio.run(echo_server())
        return 0
    if mode == "client":
        return asyncio.run(client(int(sys.argv[2]), sys.argv[3], int(sys.argv[4])))
    if mode == "load":
        return asyncio.run(load(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])))
    if mode == "bench":
        return asyncio.run(bench(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])))
    if mode == "send":
        return asyncio.run(send(int(sys.argv[2]), sys.argv[3], sys.argv[4:]))
    raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    sys.exit(main())
