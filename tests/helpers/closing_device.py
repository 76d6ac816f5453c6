"""A device on Python's `websockets` that connects, optionally goes to standby, and closes.

Usage: closing_device.py PORT normal|standby. Prints one JSON line: the close code the
library reports and the status of the close frame it received (null when none came).
"""
import asyncio
import json
import sys

import websockets


async def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    # The close timeout only ends a failing run: a loaded machine may answer late.
    async with websockets.connect(f"ws://127.0.0.1:{port}/", close_timeout=60) as ws:
        hello = json.loads(await ws.recv())
        assert hello["type"] == "hello", hello
        if mode == "standby":
            await ws.send(json.dumps({"type": "client_info",
                                      "payload": {"protocol": 5, "standby": True}}))
        # A ping's pong: the companion has handled what was sent before.
        await ws.send(json.dumps({"type": "ping"}))
        while json.loads(await ws.recv())["type"] != "pong":
            pass
        await ws.close(1000)
        received = ws.close_rcvd.code if ws.close_rcvd is not None else None
        print(json.dumps({"code": ws.close_code, "received": received}), flush=True)


if __name__ == "__main__":
    asyncio.run(main())
