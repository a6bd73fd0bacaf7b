"""The zelvar command line and its report formats, built on zelvar_core.

Importing this package is cheap: the native engine is loaded only by the
commands that use it.
"""
