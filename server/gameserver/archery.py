"""The arithmetic of archery, shared with the client: rings, requirements and
the sweep of the target in fixed steps of 1/240 s, so that a shot is scored
from its start, direction, round and elapsed time alone."""

import math

ROUNDS = 12
ARROWS = 3
X_RANGE = 350.0
RING_WIDTH = 16.0
OUTER_EDGE = 176.0
FAR = 208.0
MAX_WOBBLE = 150.0
STEADY_SECONDS = 2.0
STEP = 1.0 / 240.0
AIM_LIMIT = 60.0  # the sweep stops advancing after this much aiming


def points(distance):
    if not distance <= OUTER_EDGE:  # NaN misses too
        return 0
    for k in range(1, 10):
        if distance <= RING_WIDTH * k:
            return 11 - k
    return 1


def required(round_index):
    """Points needed in the 0-based round: 15 in the first, 26 in the twelfth."""
    return round_index + 15


def sweep_speed(round_index, x):
    c = 1.25 + 0.375 * round_index
    return 60.0 * (c + (1.5 * c - 0.5) * math.cos(math.pi * x / (2.0 * X_RANGE)))


class Sweep:
    """The aim after the bow is fully drawn, advanced in fixed steps."""

    def __init__(self, start, direction, round_index):
        self.x = min(max(float(start), -X_RANGE), X_RANGE)
        self.y = 0.0
        self.direction = -1 if direction < 0 else 1
        self.round = round_index
        self.time = 0.0
        self.wobble = 0.0

    def step(self):
        self.x += sweep_speed(self.round, self.x) * self.direction * STEP
        if self.x > X_RANGE:
            self.x, self.direction = X_RANGE, -1
        elif self.x < -X_RANGE:
            self.x, self.direction = -X_RANGE, 1
        self.time += STEP
        if self.time > STEADY_SECONDS:
            a = self.wobble if self.wobble > 0.0 else 0.1
            self.wobble = min(a * (1.0 + STEP), MAX_WOBBLE)
            self.y = math.sin((self.time - STEADY_SECONDS) * 10.0) * self.wobble

    def advance(self, elapsed):
        limit = min(max(elapsed, 0.0), AIM_LIMIT) + 1e-9
        while self.time + STEP <= limit:
            self.step()
        return self


def shot(start, direction, round_index, elapsed):
    """(points, far) of an arrow released `elapsed` seconds into the aim."""
    if not math.isfinite(elapsed):
        elapsed = 0.0
    s = Sweep(start, direction, round_index).advance(elapsed)
    d = math.hypot(s.x, s.y)
    return points(d), d > FAR
