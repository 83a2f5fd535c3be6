// screen-colour X Y
//
// Prints the colour the screen named by DISPLAY shows at X, Y, as "rrggbb".
// The window tests read with it what the window shows on its own, before its
// page has painted. Exit status 64 for a wrong use, 1 without a display or
// outside the screen.

#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: screen-colour X Y\n");
    return 64;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "screen-colour: cannot open display\n");
    return 1;
  }
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (pixel == nullptr) {
    std::fprintf(stderr, "screen-colour: %d, %d is not on the screen\n", x, y);
    return 1;
  }
  const guchar* rgb = gdk_pixbuf_read_pixels(pixel);
  std::printf("%02x%02x%02x\n", rgb[0], rgb[1], rgb[2]);
  g_object_unref(pixel);
  return 0;
}
