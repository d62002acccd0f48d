"""Search algorithm base classes."""
