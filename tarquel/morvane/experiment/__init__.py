"""The search experiment."""
