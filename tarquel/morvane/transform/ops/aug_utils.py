"""Operation wrapper and level scaling used by the image operators.

This is a minimal stand-in for the host package's module of the same path;
a deployment replaces it with the host's own ``aug_utils``.

A policy gives each operation a level from 0 to ``PARAMETER_MAX``; an
operator turns it into its own strength with ``int_parameter`` or
``float_parameter``. ``TransformT`` keeps an operation's name with its
operator, so a policy transform can look an operation up by name and call it.
Importing this module imports no operator module.
"""

__all__ = ["PARAMETER_MAX", "TransformT", "float_parameter", "int_parameter"]

PARAMETER_MAX = 10


def int_parameter(level, maxval):
    """The level scaled to [0, maxval], truncated to a whole number."""
    return int(level * maxval / PARAMETER_MAX)


def float_parameter(level, maxval):
    """The level scaled to [0, maxval]."""
    return float(level) * maxval / PARAMETER_MAX


class TransformT:
    """An image operation: its ``name`` and its ``operator``.

    ``operator`` is called as ``operator(image, level, replace)``; calling the
    TransformT itself does the same.
    """

    def __init__(self, name, operator):
        self.name = name
        self.operator = operator

    def __call__(self, image, level, replace=(128, 128, 128)):
        return self.operator(image, level, replace)

    def __repr__(self):
        return "TransformT(%r, %r)" % (self.name, self.operator)
