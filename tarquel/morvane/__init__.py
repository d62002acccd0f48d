"""Augmentation-policy search toolkit: search-space preparation, dataset and annotation conversion, and the post-search policy tools."""
