"""Plain TCP and UDP peers on loopback.

  sink           accept one connection, print everything it sends (DATA ...) once it ends
  script         accept one, send b"ab\\r\\ncd\\r\\nxy\\nzw" (then SENT), wait for b"ack\\n", send b"tail", close
  reset          accept one, wait for one byte from it, reset it (then RESET)
  silent         accept one, wait until it ends
  flood N        accept one, send N bytes without a line end, wait until it ends
  udp PORT HEX.. send each argument as one datagram to 127.0.0.1:PORT ("-" for an empty one)
"""
import socket
import struct
import sys
import time


def out(*a):
    print(*a, flush=True)


def accept_one():
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    out("PORT", ls.getsockname()[1])
    s, _ = ls.accept()
    return s


def drain(s):
    data = b""
    s.settimeout(20)
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except (socket.timeout, ConnectionError):
        pass
    return data


def main():
    mode = sys.argv[1]
    if mode == "udp":
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for h in sys.argv[3:]:
            u.sendto(b"" if h == "-" else bytes.fromhex(h), ("127.0.0.1", int(sys.argv[2])))
            time.sleep(0.02)
        return
    s = accept_one()
    if mode == "sink":
        out("DATA", drain(s).decode())
    elif mode == "script":
        s.sendall(b"ab\r\ncd\r\nxy\nzw")
        out("SENT")
        got = b""
        while not got.endswith(b"ack\n"):
            chunk = s.recv(100)
            if not chunk:
                out("NOACK")
                return
            got += chunk
        s.sendall(b"tail")
        s.close()
    elif mode == "reset":
        s.recv(1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        out("RESET")
    elif mode == "silent":
        drain(s)
    elif mode == "flood":
        try:
            s.sendall(b"f" * int(sys.argv[2]))
        except ConnectionError:
            pass
        drain(s)


if __name__ == "__main__":
    main()
