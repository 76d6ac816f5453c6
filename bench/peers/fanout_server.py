"""The Python peer of the fan-out benchmark: a minimal `websockets` server doing the same
fan-out of the same bytes, behind the same line protocol as bench/fanout_server.cpp."""
import asyncio
import json
import os
import shutil
import sys
import tempfile
import time

import websockets

clients = set()

# The same layout as bench/fanout_server.cpp (one board of 24 buttons), or the stored layout
# named by FANOUT_LAYOUT, saved the same safe way on an accent request: the staging file
# flushed before its rename, then broadcast.
config_dir = tempfile.mkdtemp(prefix="python-peer-")
layout_file = os.path.join(config_dir, "layout.json")


def built_in_layout():
    buttons = [{"actionType": "shortcut", "backgroundColor": "#334155", "icon": "lucide:keyboard",
                "id": "btn_%d" % i, "label": "Button %d" % i,
                "shortcutValue": "Ctrl+Shift+%d" % (i % 10)}
               for i in range(24)]
    pages = [{"buttons": buttons, "id": "page_1"}]
    board = {"accentColor": None, "cols": 6, "id": "board_1", "name": "Board 1", "pages": pages,
             "rows": 4, "theme": None}
    return {"accentColor": None, "activeBoardId": "board_1", "boards": [board],
            "buttons": buttons, "cols": 6, "pages": pages, "rows": 4, "theme": None}


if os.environ.get("FANOUT_LAYOUT"):
    with open(os.environ["FANOUT_LAYOUT"]) as stored:
        layout = json.load(stored)
else:
    layout = built_in_layout()
board = next((b for b in layout["boards"] if b.get("id") == layout["activeBoardId"]),
             layout["boards"][0])


def save_layout():
    staging = layout_file + ".tmp"
    with open(staging, "w") as out:
        out.write(json.dumps(layout, indent=2))
        out.flush()
        os.fsync(out.fileno())
    os.rename(staging, layout_file)


def flush_config_dir():
    fd = os.open(config_dir, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def set_accent(color):
    board["accentColor"] = color
    layout["accentColor"] = color
    save_layout()
    websockets.broadcast(clients, json.dumps({"type": "sync_layout", "payload": layout},
                                             separators=(",", ":")))
    asyncio.get_running_loop().run_in_executor(None, flush_config_dir)


async def handler(socket, _path=None):
    clients.add(socket)
    try:
        await socket.send('{"type":"hello","payload":{"name":"python-peer"}}')
        async for message in socket:
            if str(message).startswith('{"type":"ping"'):
                await socket.send('{"type":"pong","payload":null}')
            if str(message).startswith('{"type":"set_accent"'):
                set_accent(json.loads(message)["payload"]["color"])
            # A device claims the audio output: every device learns which one has it.
            if str(message).startswith('{"type":"audio_claim"'):
                client_id = json.loads(message)["payload"].get("clientId")
                if isinstance(client_id, str) and client_id:
                    websockets.broadcast(clients, json.dumps(
                        {"type": "audio_target", "payload": {"clientId": client_id}},
                        separators=(",", ":")))
    except websockets.ConnectionClosed:
        pass
    finally:
        clients.discard(socket)


def text_of(kind, pad):
    body = json.dumps({"type": kind, "payload": {"pad": pad, "t": 0}}, separators=(",", ":"))
    return body.replace('"t":0', '"t":%d' % time.monotonic_ns())


async def drain():
    # websockets queues without bound too: wait while any device has a lot unsent.
    while any(c.transport.get_write_buffer_size() > 4 * 1024 * 1024 for c in clients):
        await asyncio.sleep(0)


async def burst(kind, size, count, interval_us):
    pad = "x" * size
    start = time.monotonic_ns()
    for i in range(count):
        if interval_us > 0:
            delay = (start + i * interval_us * 1000 - time.monotonic_ns()) / 1e9
            if delay > 0:
                await asyncio.sleep(delay)
        elif i % 64 == 63:
            await asyncio.sleep(0)
            await drain()
        websockets.broadcast(clients, text_of(kind, pad))
    websockets.broadcast(clients, '{"type":"bench_end","payload":{"t":%d}}' % time.monotonic_ns())


async def main():
    server = await websockets.serve(handler, "127.0.0.1", 0, compression=None, max_size=None)
    print("port %d" % server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        words = line.split()
        if not words or words[0] == "quit":
            return
        if words[0] == "burst":
            await burst(words[1], int(words[2]), int(words[3]), int(words[4]))
            print("sent %s" % words[3], flush=True)


save_layout()
try:
    asyncio.run(main())
finally:
    shutil.rmtree(config_dir, ignore_errors=True)
