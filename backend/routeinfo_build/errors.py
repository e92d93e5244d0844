"""The one exception of the backend: a wheel or sdist cannot be made, and its message says why."""


class BuildError(Exception):
    """A wheel or sdist cannot be made; the message, one line, says why."""
