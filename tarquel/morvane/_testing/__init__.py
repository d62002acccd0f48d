"""Test-only extension modules that exercise the common C++ layer; not part of the public package."""
