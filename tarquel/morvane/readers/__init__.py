"""Readers that feed training data."""
