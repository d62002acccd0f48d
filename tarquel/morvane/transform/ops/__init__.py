"""Image operators and their helpers."""
