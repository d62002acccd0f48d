"""Policy transforms applied while a model trains."""
