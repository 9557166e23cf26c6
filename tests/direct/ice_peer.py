"""An ICE peer that we did not write. Reads our description, prints its own, and then echoes every datagram."""

import asyncio
import sys

import aioice


async def main():
    connection = aioice.Connection(ice_controlling=sys.argv[1] == "controlling", use_ipv6=False)
    for line in sys.stdin.read().splitlines():
        name, _, value = line.partition(":")
        if name == "a=ice-ufrag":
            connection.remote_username = value
        elif name == "a=ice-pwd":
            connection.remote_password = value
        elif name == "a=candidate":
            await connection.add_remote_candidate(aioice.Candidate.from_sdp(value))

    await connection.gather_candidates()
    print(f"a=ice-ufrag:{connection.local_username}\r\na=ice-pwd:{connection.local_password}\r")
    for candidate in connection.local_candidates:
        print(f"a=candidate:{candidate.to_sdp()}\r")
    print("a=end-of-candidates", flush=True)

    await connection.connect()
    print("connected", flush=True)
    while True:
        await connection.send(await connection.recv())


asyncio.run(main())
