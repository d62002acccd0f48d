"""tarquel: the umbrella package."""
