"""Local HTTPS server for the contract suite (started and stopped by http.sh).

One listener on 127.0.0.1:443. The certificate depends on the name the client asks for
(SNI): "localhost" gets one issued by the test CA that the prefix trusts, any other name one
issued by a CA nobody trusts. Paths:
  /hello.txt      200, a short text
  /file.bin       200, 100000 bytes (byte i is i % 251), with Content-Length
  /truncated.bin  200, Content-Length 5000 but only 100 bytes, then the connection closes
  /hang           reads the request and never answers (closes after --hang seconds)
  /c/msdownload/..., /d/msdownload/..., /msdownload/...
                  the update catalogue: the file of that name (last path component only)
                  in the --catalog folder, 404 when there is none
  /tools.html, /windows/<name>, /downloads/kv/<name>, any /<folder>/.../<name>
                  files of --docroot when they exist there (the runtime's tools page and
                  downloads, the program's guide page and its builds; every component of
                  letters, digits, ".", "_", "-" only); a path ending in "/" serves the
                  folder's index.html
  anything else   404 with an HTML page

Further listeners on 127.0.0.1 (--ping PORT:MODE, same certificates) answer every path the
same way, for the cloud-endpoint check and the public probe sites:
  success   200, a JSON body with "SUCCESS"
  slow      200 with "success" after 200 ms
  long      200, 300 characters without the word
  error500  500, "Internal Server Error"
  gbk       200, a short Chinese text in GBK
  big       200, 10 MiB without the word
  silent    reads the request and never answers (closes after --hang seconds)
"""
import argparse
import http.server
import os
import socket
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    hang_seconds = 30
    catalog = None

    def log_message(self, fmt, *args):
        pass

    def send_body(self, status, body, ctype="text/plain", length=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    docroot = None

    def docroot_file(self):
        if not self.docroot:
            return None
        # Every component a plain name, so that nothing outside the folder is ever served.
        parts = self.path.strip("/").split("/")
        if self.path.endswith("/"):
            parts.append("index.html")
        for part in parts:
            if not part or part in (".", "..") or not all(c.isalnum() or c in "._-" for c in part):
                return None
        full = os.path.join(self.docroot, *parts)
        return full if os.path.isfile(full) else None

    def do_GET(self):
        mode = PING_MODES.get(self.server.server_address[1])
        if mode is not None:
            return self.ping_answer(mode)
        if self.path == "/hello.txt":
            self.send_body(200, b"hello from the test server\n")
        elif self.path == "/file.bin":
            self.send_body(200, bytes(i % 251 for i in range(100000)), "application/octet-stream")
        elif self.path == "/truncated.bin":
            self.send_body(200, b"M" * 100, "application/octet-stream", length=5000)
            self.close_connection = True
        elif self.catalog and self.path.startswith(("/c/msdownload/", "/d/msdownload/", "/msdownload/")):
            name = os.path.basename(self.path.split("?")[0])
            path = os.path.join(self.catalog, name)
            if name and not name.startswith(".") and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.send_body(200, f.read(), "application/octet-stream")
            else:
                self.send_body(404, b"<html><body><h1>404 Not Found</h1></body></html>", "text/html")
        elif self.docroot_file():
            with open(self.docroot_file(), "rb") as f:
                self.send_body(200, f.read(), "application/octet-stream")
        elif self.path == "/hang":
            time.sleep(self.hang_seconds)
            self.close_connection = True
        else:
            self.send_body(404, b"<html><body><h1>404 Not Found</h1></body></html>", "text/html")


    # --- the cloud-endpoint listeners -------------------------------------------------------
    def ping_answer(self, mode):
        if mode == "success":
            self.send_body(200, b'{"code":0,"msg":"SUCCESS"}', "application/json")
        elif mode == "slow":
            time.sleep(0.2)
            self.send_body(200, b"success")
        elif mode == "long":
            self.send_body(200, b"n" * 300)
        elif mode == "error500":
            self.send_body(500, b"Internal Server Error")
        elif mode == "gbk":
            self.send_body(200, "服务器忙".encode("gbk"))
        elif mode == "big":
            self.send_body(200, b"a" * (10 << 20), "application/octet-stream")
        else:  # silent
            time.sleep(self.hang_seconds)
            self.close_connection = True


PING_MODES = {}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert"), p.add_argument("--key")
    p.add_argument("--untrusted-cert"), p.add_argument("--untrusted-key")
    p.add_argument("--ready"), p.add_argument("--hang", type=int, default=30)
    p.add_argument("--bind-wait", type=int, default=120)
    p.add_argument("--catalog")
    p.add_argument("--docroot")
    p.add_argument("--ping", action="append", default=[], help="PORT:MODE")
    p.add_argument("--tls-log", help="file that receives a line per failed TLS handshake")
    a = p.parse_args()
    Handler.hang_seconds = a.hang
    Handler.catalog = a.catalog
    Handler.docroot = a.docroot

    trusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    trusted.load_cert_chain(a.cert, a.key)
    untrusted = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    untrusted.load_cert_chain(a.untrusted_cert, a.untrusted_key)

    def pick(sock, name, ctx):
        if name and name.lower() != "localhost":
            sock.context = untrusted
    trusted.sni_callback = pick

    tls_log = open(a.tls_log, "a", buffering=1) if a.tls_log else None
    tls_log_lock = threading.Lock()

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        allow_reuse_address = True
        request_queue_size = 64

        # The TLS handshake runs on the connection's own thread, not in accept(): one slow or
        # stalled client does not hold up the others (the endpoint check connects to six at
        # once). A failed handshake is written to --tls-log, with the time and the reason.
        def finish_request(self, request, client_address):
            try:
                request.settimeout(30)
                tls = trusted.wrap_socket(request, server_side=True)
                tls.settimeout(None)
            except (ssl.SSLError, OSError) as e:
                if tls_log:
                    with tls_log_lock:
                        tls_log.write("%s port %d: handshake failed: %r\n" % (
                            time.strftime("%H:%M:%S"), self.server_address[1], e))
                return
            try:
                self.RequestHandlerClass(tls, client_address, self)
            finally:
                try:
                    tls.close()
                except OSError:
                    pass

        def handle_error(self, request, client_address):
            # A client that stops reading a long body (the capped endpoint check does) is
            # expected; anything else is still printed.
            if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
                return
            super().handle_error(request, client_address)

    # Port 443 may still be held by another run of the suite on this machine: wait for it
    # instead of testing against someone else's server.
    deadline = time.time() + a.bind_wait
    while True:
        try:
            server = Server(("127.0.0.1", 443), Handler)
            break
        except OSError:
            if time.time() > deadline:
                print("http_server: port 443 stays busy", file=sys.stderr)
                return 1
            time.sleep(1)
    for spec in a.ping:
        port, mode = spec.split(":", 1)
        PING_MODES[int(port)] = mode
        extra = Server(("127.0.0.1", int(port)), Handler)
        threading.Thread(target=extra.serve_forever, daemon=True).start()
    open(a.ready, "w").close()
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
