#!/usr/bin/python3
"""Connections to the app's hand-over socket, opened and fed as the tests say.

Node cannot name an abstract socket of an exact length (it passes the whole address field, NUL
padding included), so the tests reach the socket through this program. It reads one command a
line on standard input and writes one event a line on standard output:

  open ID HEX     connect, send the bytes (may be empty: "-"), then say "opened ID"
  send ID HEX     send more bytes
  close ID        close the connection (says nothing)

  data ID HEX     the app sent bytes
  closed ID       the app closed the connection
  failed ID TEXT  the connection could not be made
"""
import os
import selectors
import socket
import sys

name = sys.argv[1].encode()
selector = selectors.DefaultSelector()
connections = {}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def forget(ident):
    connection = connections.pop(ident, None)
    if connection is not None:
        selector.unregister(connection)
        connection.close()


def command(line):
    parts = line.split()
    if not parts:
        return
    verb, ident = parts[0], parts[1]
    if verb == "open":
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            # The whole name, and nothing more: an abstract address is as long as it is given.
            connection.connect(b"\0" + name)
            connection.sendall(unhex(parts[2]))
        except OSError as error:
            connection.close()
            say(f"failed {ident} {error.strerror}")
            return
        connection.setblocking(False)
        connections[ident] = connection
        selector.register(connection, selectors.EVENT_READ, ident)
        say(f"opened {ident}")
    elif verb == "send" and ident in connections:
        try:
            connections[ident].sendall(unhex(parts[2]))
        except OSError:
            pass  # the app has closed it; its "closed" follows
    elif verb == "close":
        forget(ident)


selector.register(0, selectors.EVENT_READ, None)
pending = b""
while True:
    for key, _ in selector.select():
        if key.data is None:
            # Read the descriptor itself: a buffered reader would keep lines the selector
            # never reports again.
            chunk = os.read(0, 65536)
            if not chunk:
                sys.exit(0)
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                command(line.decode())
            continue
        ident = key.data
        try:
            received = key.fileobj.recv(4096)
        except OSError:
            received = b""
        if received:
            say(f"data {ident} {received.hex()}")
        else:
            forget(ident)
            say(f"closed {ident}")
