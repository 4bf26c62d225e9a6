#pragma once

// A full-screen terminal view through ncurses: the terminal's alternate screen (the scrollback
// stays as it was), keys one by one without echo, and output that sends only the cells that
// changed since the last draw.

#include <string>
#include <vector>

namespace Corvantis::Tool {

/// How a piece of text is shown.
enum class Style : unsigned char {
    Normal,
    Title,     ///< the header line
    Label,     ///< row and column labels
    Dim,       ///< slots no device writes, zeros
    Changed,   ///< a value that changed a moment ago
    Alternate, ///< every other column, to tell adjacent values apart
    Warning,
};

struct Span {
    std::string text;
    Style style = Style::Normal;
};
using ScreenLine = std::vector<Span>;

/// Keys besides the printable ones (which come as their characters).
namespace Key {
constexpr int None = -1;
constexpr int Left = 0x10001;
constexpr int Right = 0x10002;
constexpr int Up = 0x10003;
constexpr int Down = 0x10004;
constexpr int PageUp = 0x10005;
constexpr int PageDown = 0x10006;
constexpr int Resize = 0x10007;
} // namespace Key

/// Takes over the terminal on standard input and output for its lifetime (one at a time). The
/// terminal comes back as it was when it is destroyed and at exit. Ctrl-C still raises SIGINT.
class TerminalScreen {
public:
    /// Starts ncurses when standard input and output are terminals; `active()` tells.
    TerminalScreen();
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen &) = delete;
    TerminalScreen &operator=(const TerminalScreen &) = delete;

    bool active() const { return active_; }
    /// The terminal's size now (it follows window resizes).
    int rows() const;
    int columns() const;
    /// The next key pressed, Key::Resize after the window changed size, or Key::None.
    int readKey();
    /// Shows `lines` from the top (cut to the window's size; the rest of the screen blank).
    void draw(const std::vector<ScreenLine> &lines);

private:
    bool active_ = false;
};

} // namespace Corvantis::Tool
