"""Policy and trial utilities and the annotation converters."""
