"""HTTP peers over loopback for the session router.

  pipeline PORT TARGET...      send every request at once, end the sending side, then parse each
                               response in turn from what comes back until the server ends
  client PORT                  http.client on one kept-alive connection: GET /hello twice, POST /echo
  raw PORT HEX|@FILE           send bytes, print what comes back until the server ends or 5 s pass
  raw-end PORT HEX|@FILE       the same, ending the sending side after the bytes
  head PORT HEX|@FILE          the same, stopping once a response head has arrived
"""
import hashlib
import http.client
import io
import socket
import sys


def out(*a):
    print(*a, flush=True)


class KeptBytes(io.BytesIO):
    def close(self):
        pass  # http.client closes its file after each body; the next response follows in it


class BytesSock:
    def __init__(self, data):
        self.f = KeptBytes(data)

    def makefile(self, *a, **k):
        return self.f


def read_all(s, timeout=10, head_only=False):
    s.settimeout(timeout)
    # A bytearray grows in place: a reply of megabytes arriving in small pieces costs linear time.
    data = bytearray()
    try:
        while not (head_only and b"\r\n\r\n" in data):
            chunk = s.recv(1 << 16)
            if not chunk:
                out("EOF")
                break
            data += chunk
    except socket.timeout:
        out("TIMEOUT")
    except ConnectionError as e:
        out("RESET", e)
    return bytes(data)


def pipeline(port, targets):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"".join(b"GET " + t.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n" for t in targets))
    s.shutdown(socket.SHUT_WR)
    data = read_all(s)
    fake = BytesSock(data)
    for t in targets:
        r = http.client.HTTPResponse(fake)
        r.begin()
        body = r.read()
        out("RESP", t, r.status, len(body), hashlib.sha1(body).hexdigest()[:12])
    out("LEFT", len(fake.f.read()))


def client(port):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    for _ in range(2):
        c.request("GET", "/hello")
        r = c.getresponse()
        out("GET", r.status, r.getheader("Content-Type"), r.getheader("Connection"), r.read().decode())
    c.request("POST", "/echo", body=b"x" * 100000)
    r = c.getresponse()
    out("POST", r.status, len(r.read()))
    c.close()


def raw(port, req, head_only, end=False):
    if req.startswith("@"):
        with open(req[1:], "rb") as f:
            req = f.read()
    else:
        req = bytes.fromhex(req)
    s = socket.create_connection(("127.0.0.1", port))
    try:
        s.sendall(req)
        if end:
            s.shutdown(socket.SHUT_WR)
    except ConnectionError as e:
        out("SENDFAIL", e)
    data = read_all(s, 5, head_only)
    out("GOT", len(data))
    for line in data.split(b"\r\n\r\n")[0].split(b"\r\n"):
        out("H", line.decode(errors="replace"))


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "pipeline":
        pipeline(port, sys.argv[3:])
    elif mode == "client":
        client(port)
    elif mode in ("raw", "head", "raw-end"):
        raw(port, sys.argv[3], mode == "head", mode == "raw-end")
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
