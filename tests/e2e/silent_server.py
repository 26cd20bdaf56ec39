#!/usr/bin/env python3
"""A TCP listener that takes connections and never answers: every request to it runs into
its client's time-out, as on a PC whose network swallows everything. Ends after --seconds."""
import argparse
import socket
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=443)
parser.add_argument("--seconds", type=int, default=600)
parser.add_argument("--ready", required=True)
args = parser.parse_args()

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", args.port))
server.listen(64)
held = []


def accept():
    while True:
        conn, _ = server.accept()
        held.append(conn)  # kept open, never read or written


threading.Thread(target=accept, daemon=True).start()
open(args.ready, "w").close()
time.sleep(args.seconds)
