"""Misbehaving peers over raw sockets (loopback only), one connection each.

  ws-server BEHAVIOUR    accept one websocket client, answer its handshake, then misbehave
  ws-client PORT BEHAVIOUR [ARG [PATH]]  connect to a websocket server end (path /ws unless given),
                         handshake, then misbehave
  listen-full            a listening socket with a backlog already full: connects hang
Behaviours: huge-header, big N, mid-frame, reset, stall, refuse, long-upgrade, short, silent SECONDS
(reads nothing, so answers no ping, for that long; then prints PING when a ping had come, and ENDED
when the server has closed, else OPEN), partial N:M (M bytes of a message of N, then waits for the
close, printing each binary message that comes first as MSG and its printable text)
"""
import base64
import hashlib
import os
import socket
import struct
import sys
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def out(*a):
    print(*a, flush=True)


def read_head(s):
    # A byte at a time: the frames that follow the head stay for the frame reader.
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(1)
        if not chunk:
            return data
        data += chunk
    return data


def frame(payload, mask, opcode=2, claimed=None):
    n = len(payload) if claimed is None else claimed
    head = bytes([0x80 | opcode])
    mbit = 0x80 if mask else 0
    if n < 126:
        head += bytes([mbit | n])
    elif n < 65536:
        head += bytes([mbit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([mbit | 127]) + struct.pack(">Q", n)
    if mask:
        key = os.urandom(4)
        head += key
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return head + payload


def big_frame(n, mask):
    # Masking with an all-zero key keeps the payload as it is.
    mbit = 0x80 if mask else 0
    head = bytes([0x82, mbit | 127]) + struct.pack(">Q", n)
    if mask:
        head += b"\0\0\0\0"
    return head, b"z" * n


def reset(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def read_close(s, show=False):
    """Reads frames until a close frame; its code, or None when the stream ends first."""
    s.settimeout(10)
    buf = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return None
            buf += chunk
            while len(buf) >= 2:
                op = buf[0] & 15
                n = buf[1] & 127
                pos = 2
                if len(buf) < {126: 4, 127: 10}.get(n, 2):
                    break
                if n == 126:
                    n = struct.unpack(">H", buf[2:4])[0]
                    pos = 4
                elif n == 127:
                    n = struct.unpack(">Q", buf[2:10])[0]
                    pos = 10
                if len(buf) < pos + n:
                    break
                body = buf[pos:pos + n]
                buf = buf[pos + n:]
                if op == 8:
                    return struct.unpack(">H", body[:2])[0] if len(body) >= 2 else 1005
                if show and op == 2:
                    out("MSG", "".join(chr(b) if 32 <= b < 127 else "." for b in body))
    except (socket.timeout, ConnectionError):
        return None


def behave(s, behaviour, arg, mask):
    if behaviour == "huge-header":
        s.sendall(frame(b"", mask, claimed=1 << 40))
    elif behaviour == "big":
        head, body = big_frame(int(arg), mask)
        s.sendall(head)
        try:
            s.sendall(body)
        except ConnectionError:
            pass
    elif behaviour == "partial":
        n, m = (int(x) for x in arg.split(":"))
        head, _ = big_frame(n, mask)
        try:
            s.sendall(head + b"p" * m)
        except ConnectionError:
            pass
        out("SENT")
        out("CLOSECODE", read_close(s, show=True))
        s.close()
        return
    elif behaviour == "mid-frame":
        s.sendall(frame(b"", mask, claimed=1000) + b"0123456789")
        time.sleep(0.2)
        s.close()
        return
    elif behaviour == "reset":
        reset(s)
        return
    elif behaviour == "short":
        s.sendall(frame(b"\x01\x02", mask))
    elif behaviour == "silent":
        time.sleep(float(arg))
        s.settimeout(2)
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            ended = True
        except socket.timeout:
            ended = False
        except ConnectionError:
            ended = True
        if len(data) >= 2 and data[0] & 15 == 9:
            out("PING")
        out("ENDED" if ended else "OPEN")
        s.close()
        return
    out("CLOSECODE", read_close(s))
    s.close()


def ws_server(behaviour, arg):
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    out("PORT", ls.getsockname()[1])
    s, _ = ls.accept()
    head = read_head(s)
    out("GOT", len(head))
    if behaviour == "stall":
        time.sleep(8)
        return
    if behaviour == "refuse":
        s.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
        time.sleep(1)
        return
    key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key:")][0]
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    s.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    behave(s, behaviour, arg, mask=False)


def ws_client(port, behaviour, arg, path="/ws"):
    s = socket.create_connection(("127.0.0.1", port))
    extra = b""
    if behaviour == "long-upgrade":
        extra = b"X-Padding: " + b"p" * 2000 + b"\r\n"
    key = base64.b64encode(os.urandom(16))
    s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n" + extra + b"\r\n")
    head = read_head(s)
    out("STATUS", head.split(b"\r\n")[0].decode(errors="replace"))
    if not head.startswith(b"HTTP/1.1 101"):
        return
    behave(s, behaviour, arg, mask=True)


def listen_full():
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(0)
    port = ls.getsockname()[1]
    fillers = []
    for _ in range(4):
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(("127.0.0.1", port))
        fillers.append(c)
    time.sleep(0.2)
    out("PORT", port)
    time.sleep(10)


def main():
    mode = sys.argv[1]
    if mode == "ws-server":
        ws_server(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    elif mode == "ws-client":
        ws_client(int(sys.argv[2]), sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None, *sys.argv[5:6])
    elif mode == "listen-full":
        listen_full()
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
