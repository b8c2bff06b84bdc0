"""Bounds against hostile peers that do not depend on the casino: attempt
counters over a sliding window, the connection caps, and a log filter that
writes a repeated line once."""

import logging
import time
from collections import OrderedDict, deque


class Attempts:
    """Counts attempts per key over a sliding window. An attempt is counted when
    it is taken, before its outcome is known, so that requests in flight at
    the same time cannot all pass the check; a successful one is given back."""

    def __init__(self, clock=time.monotonic, keys_max=100_000):
        self.clock = clock
        self.keys_max = keys_max
        self.times = OrderedDict()  # key -> deque of times, least recently used first

    def _recent(self, key, window):
        now = self.clock()
        times = self.times.get(key)
        if times is None:
            return 0
        while times and now - times[0] >= window:
            times.popleft()
        if not times:
            del self.times[key]
            return 0
        return len(times)

    def take(self, limits):
        """`limits`: [(key, most, window seconds)]. None when one key has
        reached its bound (nothing is counted then); else a ticket for give_back."""
        if any(self._recent(key, window) >= most for key, most, window in limits):
            return None
        now = self.clock()
        keys = []
        for key, _, _ in limits:
            times = self.times.get(key)
            if times is None:
                times = self.times[key] = deque()
            else:
                self.times.move_to_end(key)
            times.append(now)
            keys.append(key)
        while len(self.times) > self.keys_max:
            self.times.popitem(last=False)
        return (now, keys)

    def give_back(self, ticket):
        now, keys = ticket
        for key in keys:
            times = self.times.get(key)
            if times is not None:
                try:
                    times.remove(now)
                except ValueError:
                    pass
                if not times:
                    del self.times[key]


class Admission:
    """Open connections per address and in all."""

    def __init__(self, per_address, total):
        self.per_address = per_address
        self.total = total
        self.count = 0
        self.by_address = {}

    def admit(self, address):
        if self.count >= self.total or self.by_address.get(address, 0) >= self.per_address:
            return False
        self.count += 1
        self.by_address[address] = self.by_address.get(address, 0) + 1
        return True

    def release(self, address):
        n = self.by_address.get(address, 0)
        if n <= 0:
            return
        self.count -= 1
        if n == 1:
            del self.by_address[address]
        else:
            self.by_address[address] = n - 1


class OnceFilter(logging.Filter):
    """Lets the first warning or error of each kind through (the same logger,
    level and first line of the message template) and holds back its repeats for
    `window` seconds; the next one let through says how many were held back.
    A peer that makes the server fail the same way thousands of times a second
    then costs a line a minute. Information lines pass."""

    def __init__(self, window=60.0, clock=time.monotonic, kinds_max=10_000):
        super().__init__()
        self.window = window
        self.clock = clock
        self.kinds_max = kinds_max
        self.kinds = OrderedDict()  # kind -> [time let through, held back]

    def filter(self, record):
        if record.levelno < logging.WARNING:
            return True
        kind = (record.name, record.levelno, str(record.msg).split("\n", 1)[0][:120])
        now = self.clock()
        seen = self.kinds.get(kind)
        if seen is not None and now - seen[0] < self.window:
            seen[1] += 1
            return False
        if seen is not None and seen[1]:
            record.msg = "%s [held back %d like it in the last %d s]" % (record.msg, seen[1], now - seen[0])
        self.kinds[kind] = [now, 0]
        self.kinds.move_to_end(kind)
        while len(self.kinds) > self.kinds_max:
            self.kinds.popitem(last=False)
        return True
