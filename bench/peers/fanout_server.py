"""The Python peer of the fan-out benchmark: a minimal `websockets` server doing the same
fan-out of the same bytes, behind the same line protocol as bench/fanout_server.cpp."""
import asyncio
import json
import sys
import time

import websockets

clients = set()


async def handler(socket, _path=None):
    clients.add(socket)
    try:
        await socket.send('{"type":"hello","payload":{"name":"python-peer"}}')
        async for message in socket:
            if str(message).startswith('{"type":"ping"'):
                await socket.send('{"type":"pong","payload":null}')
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


asyncio.run(main())
