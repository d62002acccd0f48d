"""Dataset preparation: image-list parsing, sampling and the dataset converters."""
