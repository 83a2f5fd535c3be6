// Resource ids, shared by zelvane.rc and the code that loads them.
#pragma once

#define ZELVANE_APP_ICON 1
