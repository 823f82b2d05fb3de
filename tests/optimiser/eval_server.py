"""A stand-in for the program's evaluation server, for the tests of bb_eval.sh.

usage: eval_server.py SOCKET API_DIR LOG_DIR MODE

Serves HTTP on the unix socket SOCKET, one request per connection. Request k (from 0) is recorded
in LOG_DIR as k.method and k.target; for "/nomad/eval/" + token + "/" + name it reads the points
file API_DIR/name at once and records k.mode (its permission bits in octal) and k.points (its
text), or k.error. MODE says how it answers:
  sum       200, per point: the sum of its coordinates and 0
  nanpoint  as sum, but the second point reads "NAN NAN"
  sphere    200, per point: the tests' shifted sphere and 0
  400       status 400 with the body "NAN\\n"
  drop      closes the connection without a reply
  hang      waits a minute before it answers as sum
Numbers are written as the program writes them (six significant digits).
"""
import http.server
import math
import os
import socketserver
import stat
import sys
import time

sock_path, api_dir, log_dir, mode = sys.argv[1:5]
count = 0


def values(line):
    try:
        return [float(w) for w in line.split()]
    except ValueError:
        return None


def answer(i, xs):
    if xs is None or (mode == "nanpoint" and i == 1):
        return "NAN NAN\n"
    if mode == "sphere":
        f = sum((x - 0.7 * math.sin(1.3 * (k + 1))) ** 2 for k, x in enumerate(xs))
    else:
        f = sum(xs)
    return "%g %g\n" % (f, 0)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def address_string(self):
        return "unix"

    def do_GET(self):
        global count
        k, count = count, count + 1

        def record(what, text):
            with open(os.path.join(log_dir, "%d.%s" % (k, what)), "w") as f:
                f.write(text)

        record("method", self.command)
        record("target", self.path)
        prefix = "/nomad/eval/"
        text = None
        rest = self.path[len(prefix):] if self.path.startswith(prefix) else ""
        if "/" in rest:
            path = os.path.join(api_dir, rest.split("/", 1)[1])
            try:
                record("mode", "%o" % stat.S_IMODE(os.stat(path).st_mode))
                with open(path) as f:
                    text = f.read()
                record("points", text)
            except OSError as e:
                record("error", str(e))
        self.close_connection = True
        if mode == "hang":
            time.sleep(60)
        if mode == "drop":
            return
        if mode == "400" or text is None:
            self.reply(400, "NAN\n")
            return
        lines = []
        for line in text.split("\n"):
            if line == "":
                break
            lines.append(line)
        self.reply(200, "".join(answer(i, values(l)) for i, l in enumerate(lines)))

    do_POST = do_GET

    def reply(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(data)
        except BrokenPipeError:
            pass  # curl --fail hangs up once it has seen an error status


class Server(socketserver.UnixStreamServer):
    def get_request(self):
        conn, _ = self.socket.accept()
        return conn, ("unix", 0)


if os.path.exists(sock_path):
    os.unlink(sock_path)
Server(sock_path, Handler).serve_forever()
