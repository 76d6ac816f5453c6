/*
 * Finds an X11 window by its title, sends it fake mouse and keyboard input, and reads its pixels
 * back. A successful find or attach stores the window's id and size, and the pointer and pixel
 * methods work on that stored window. Keys carry no window: they go wherever the keyboard focus
 * is, which attach sets. Input and pixel methods use the connection unchecked, so ready() must be
 * true first. Input methods flush their requests without waiting; sync waits for the server.
 */
#include "support/window_typist.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/linux/x11_handles.hpp"
#include "platform/linux/xlib.hpp"

namespace ostrel::testing {

namespace {

// Windows come and go while the tree is walked, and a window may vanish while its pixels are
// read: such a window simply does not count.
int ignore_x_errors(Display*, XErrorEvent*) {
  // Xlib's default handler ends the process on a protocol error. Returning instead lets the failed
  // call report failure to its caller; Xlib ignores the value returned.
  return 0;
}

// The size is a snapshot from the moment of the search and does not follow later resizes. Id 0
// means no window has been found yet.
struct Found {
  Window id = 0;
  int width = 0;
  int height = 0;
};

// Searches depth first, testing a window before its children. The first match fills `found`, which
// stops both the descent and the loops over siblings at every level above.
void find_windows(Display* display, Window window, const std::string& title, int min_width,
                  std::optional<Found>& found) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    XWindowAttributes attributes{};
    // The title must match exactly. IsViewable also requires every ancestor to be mapped, so a
    // mapped window inside a hidden parent is passed over.
    if (title == name && XGetWindowAttributes(display, window, &attributes) &&
        attributes.map_state == IsViewable && attributes.width >= min_width)
      found = Found{window, attributes.width, attributes.height};
    XFree(name);
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!found && XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i)
      find_windows(display, children[i], title, min_width, found);
  }
  // Xlib allocates the child list and the caller frees it. It stays null when the window has no
  // children or the query was skipped.
  if (children)
    XFree(children);
}

KeySym keysym_of(char c) {
  switch (c) {
    case '.':
      return XK_period;
    case '-':
      return XK_minus;
    case ' ':
      return XK_space;
    case '\t':
      return XK_Tab;
    case '\n':
      return XK_Return;
    default: {
      // Letters and digits are their own keysym names. Capitals fold to the lower-case key, 'A'
      // giving "a", because key() adds the Shift itself.
      const char name[2] = {static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c), '\0'};
      return XStringToKeysym(name);
    }
  }
}

}  // namespace

struct WindowTypist::Impl {
  x11::DisplayHandle display;
  Found window;

  void press(KeySym keysym, bool down) {
    // Fake events take keycodes, not keysyms. Code 0 means no key on this keyboard carries the
    // keysym, and nothing is sent.
    const KeyCode code = XKeysymToKeycode(display.get(), keysym);
    if (code != 0)
      XTestFakeKeyEvent(display.get(), code, down ? True : False, CurrentTime);
  }
};

WindowTypist::WindowTypist(const std::string& display) : impl_(std::make_unique<Impl>()) {
  // The handler is process-wide: it replaces the one used by every other Xlib connection in the
  // test process too.
  XSetErrorHandler(ignore_x_errors);
  // A failed open leaves the handle null, which is what ready() reports.
  impl_->display.reset(XOpenDisplay(display.empty() ? nullptr : display.c_str()));
}

WindowTypist::~WindowTypist() = default;

bool WindowTypist::ready() const {
  return impl_->display != nullptr;
}

// On failure the window found earlier stays stored, so the other methods keep working on that one.
bool WindowTypist::find(const std::string& title, int min_width) {
  if (!impl_->display)
    return false;
  std::optional<Found> found;
  find_windows(impl_->display.get(), DefaultRootWindow(impl_->display.get()), title, min_width,
               found);
  if (!found)
    return false;
  impl_->window = *found;
  return true;
}

bool WindowTypist::attach(const std::string& title, int min_width) {
  if (!find(title, min_width))
    return false;
  Display* display = impl_->display.get();
  // No window manager runs here: the keyboard goes to the window as a click would send it.
  XRaiseWindow(display, impl_->window.id);
  // If the window stops being viewable, RevertToParent hands the focus to its closest viewable
  // ancestor.
  XSetInputFocus(display, impl_->window.id, RevertToParent, CurrentTime);
  // The round trip means the server has handled the raise and the focus change before attach
  // returns.
  XSync(display, False);
  return true;
}

int WindowTypist::width() const {
  return impl_->window.width;
}

int WindowTypist::height() const {
  return impl_->window.height;
}

std::optional<pid_t> WindowTypist::process() const {
  Display* display = impl_->display.get();
  if (!display || impl_->window.id == 0)
    return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_NET_WM_PID", False);
  std::optional<pid_t> pid;
  // Asks for one 32-bit item of whatever type. Xlib hands format 32 data back as an array of C
  // longs, even where a long has 64 bits, hence the cast through unsigned long.
  if (XGetWindowProperty(display, impl_->window.id, property, 0, 1, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      type != None && format == 32 && count == 1 && data)
    pid = static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(data));
  // Data may have been returned even when the checks above rejected it, so it is freed on its own
  // condition.
  if (data)
    XFree(data);
  return pid;
}

namespace {

// Moves the pointer to (x, y) of the window.
void point_at(Display* display, Window window, int x, int y) {
  int root_x = 0;
  int root_y = 0;
  Window child = 0;
  // Fake motion takes root window coordinates. Translating on each call keeps the aim right when
  // the window has moved since it was found.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y,
                        &child);
  // Screen -1 stands for the screen the pointer is already on.
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
}

}  // namespace

void WindowTypist::click(int x, int y) {
  Display* display = impl_->display.get();
  point_at(display, impl_->window.id, x, y);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

void WindowTypist::wheel(int x, int y, int clicks) {
  Display* display = impl_->display.get();
  point_at(display, impl_->window.id, x, y);
  // X reports wheel notches as button presses, 4 for up and 5 for down. With clicks = -3, button 4
  // is pressed and released three times; 0 only moves the pointer.
  const unsigned button = clicks < 0 ? 4 : 5;
  for (int i = 0; i < std::abs(clicks); ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  XFlush(display);
}

// Shift has to enclose the whole key stroke: 'A' sends Shift down, a down, a up, Shift up.
void WindowTypist::key(char c) {
  const bool shifted = c >= 'A' && c <= 'Z';
  if (shifted)
    impl_->press(XK_Shift_L, true);
  impl_->press(keysym_of(c), true);
  impl_->press(keysym_of(c), false);
  if (shifted)
    impl_->press(XK_Shift_L, false);
  XFlush(impl_->display.get());
}

// Names are resolved as they stand and no Shift is added, so a chord that needs it must list it.
void WindowTypist::chord(const std::vector<std::string>& keysym_names) {
  std::vector<KeySym> keysyms;
  for (const auto& name : keysym_names)
    keysyms.push_back(XStringToKeysym(name.c_str()));
  for (KeySym keysym : keysyms)
    impl_->press(keysym, true);
  for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
    impl_->press(*it, false);
  XFlush(impl_->display.get());
}

// A capital is folded to its lower-case key and gets no Shift, so 'S' sends the same as 's'.
void WindowTypist::control_key(char c) {
  impl_->press(XK_Control_L, true);
  impl_->press(keysym_of(c), true);
  impl_->press(keysym_of(c), false);
  impl_->press(XK_Control_L, false);
  XFlush(impl_->display.get());
}

// Relies on the focused field taking Ctrl+A as "select all"; BackSpace then deletes the selection.
void WindowTypist::clear_field() {
  impl_->press(XK_Control_L, true);
  impl_->press(XK_a, true);
  impl_->press(XK_a, false);
  impl_->press(XK_Control_L, false);
  impl_->press(XK_BackSpace, true);
  impl_->press(XK_BackSpace, false);
  XFlush(impl_->display.get());
}

void WindowTypist::sync() {
  // False keeps events already queued on this connection. The wait covers the server only, not the
  // window's program reacting to the input.
  XSync(impl_->display.get(), False);
}

namespace {

// XDestroyImage frees the pixel data along with the structure. It is a macro, so the deleter wraps
// it.
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImageHandle = std::unique_ptr<XImage, ImageDestroyer>;

ImageHandle read_image(Display* display, Window window, const WindowRect& rect) {
  // Checked before the casts below, which would turn a negative size into a huge unsigned one.
  // XGetImage itself returns null when the rectangle reaches outside the window.
  if (rect.width <= 0 || rect.height <= 0)
    return nullptr;
  return ImageHandle(XGetImage(display, window, rect.x, rect.y, static_cast<unsigned>(rect.width),
                               static_cast<unsigned>(rect.height), AllPlanes, ZPixmap));
}

}  // namespace

std::optional<std::uint64_t> WindowTypist::pixels(const WindowRect& rect) {
  const ImageHandle image = read_image(impl_->display.get(), impl_->window.id, rect);
  if (!image)
    return std::nullopt;
  // FNV-1a over the visible bytes of each row (rows may be padded).
  std::uint64_t hash = 1469598103934665603ULL;
  // Counts only bytes that hold pixels: 10 pixels at 32 bits make 40 bytes, whatever
  // bytes_per_line says. Padding is left out because its content could change the hash of an
  // unchanged picture.
  const int row_bytes = rect.width * image->bits_per_pixel / 8;
  for (int y = 0; y < rect.height; ++y) {
    const auto* row =
        reinterpret_cast<const unsigned char*>(image->data + y * image->bytes_per_line);
    for (int i = 0; i < row_bytes; ++i) {
      hash ^= row[i];
      hash *= 1099511628211ULL;
    }
  }
  return hash;
}

std::optional<std::uint64_t> WindowTypist::window_pixels() {
  // Uses the size stored by the last find. A window that has shrunk since then gives none, and one
  // that has grown is hashed only in part, so look it up again after a resize.
  return pixels({0, 0, impl_->window.width, impl_->window.height});
}

// Samples every second pixel of every second row, so a 10 by 10 rectangle gives 25 samples and a
// one-pixel detail can be missed. A failed read also counts as 0.
std::size_t WindowTypist::colours(const WindowRect& rect, std::size_t enough) {
  const ImageHandle image = read_image(impl_->display.get(), impl_->window.id, rect);
  if (!image)
    return 0;
  std::vector<unsigned long> seen;
  for (int y = 0; y < rect.height && seen.size() < enough; y += 2) {
    for (int x = 0; x < rect.width && seen.size() < enough; x += 2) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      // A linear search over the colours seen so far; `enough` bounds its length and ends both
      // loops early.
      if (std::find(seen.begin(), seen.end(), pixel) == seen.end())
        seen.push_back(pixel);
    }
  }
  return seen.size();
}

}  // namespace ostrel::testing
