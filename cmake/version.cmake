# The one place the build keeps the version: the Linux and the Windows
# projects take it from here, and so do the Windows executable's version
# resources.
set(ZELVANE_VERSION 0.1.0)
