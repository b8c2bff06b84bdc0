#!/usr/bin/python3
"""Starts the reference game server; see gameserver/__main__.py for the options."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gameserver.__main__ import main  # noqa: E402

sys.exit(main())
