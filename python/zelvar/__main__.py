import sys

from zelvar.cli import main

sys.exit(main())
