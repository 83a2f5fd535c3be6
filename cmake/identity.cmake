# Who the application is, typed once. The Linux and the Windows projects take
# their version from here; common/app_identity.hpp.in hands all of it to the
# programs, packaging/CMakeLists.txt to the package, and
# scripts/make-icons.mjs reads the id for the icons and the desktop entry.
set(ZELVANE_VERSION 0.1.0)
set(ZELVANE_PRODUCT_NAME Zelvane)
# Reverse-DNS: the GTK application, the settings and web-view folders, the
# desktop entry and AppStream metadata, the Windows mutex and manifest.
set(ZELVANE_APPLICATION_ID com.quorlin.zelvane)
set(ZELVANE_VENDOR Quorlin)
# The executable's version information on Windows.
set(ZELVANE_COMPANY_NAME ${ZELVANE_VENDOR})
set(ZELVANE_COPYRIGHT "Copyright (C) 2026 ${ZELVANE_VENDOR}")
