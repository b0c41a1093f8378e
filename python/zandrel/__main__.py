"""`python -m zandrel`: the command line (see zandrel.cli)."""

from .cli import main

raise SystemExit(main())
