/*
 * Runs one ncurses screen at a time and offers key reading and whole-screen drawing on it. The
 * file-wide running flag says that ncurses holds the terminal, while active_ marks the object that
 * started it. An object that could not start stays inert: it reports 24 by 80, reads no keys and
 * draws nothing. The terminal is given back by the destructor or at exit, whichever comes first.
 */
#include "tools/TerminalScreen.h"

#include <cstdlib>
#include <unistd.h>

#include <curses.h>

namespace Corvantis::Tool {

namespace {

bool running = false;

void endAtExit() {
    if (running) {
        endwin();
        // Clearing the flag makes a second call harmless, since both the destructor and exit come
        // here, and lets a later TerminalScreen start.
        running = false;
    }
}

// Colour pairs by style (pair 0 is the terminal's own colours).
void setUpColours() {
    if (!has_colors())
        return;
    start_color();
    // Needed for the -1 backgrounds below, which stand for the terminal's own background.
    use_default_colors();
    init_pair(1, COLOR_CYAN, -1);   // title
    init_pair(2, COLOR_YELLOW, -1); // labels
    init_pair(3, COLOR_GREEN, -1);  // changed
    init_pair(4, COLOR_BLUE, -1);   // alternate columns
    init_pair(5, COLOR_RED, -1);    // warnings
}

// Without colours the styles fall back on bold, reverse, underline or standout; Changed and
// Warning then look the same.
attr_t attributesOf(Style style) {
    const bool colour = has_colors();
    switch (style) {
    case Style::Normal: return A_NORMAL;
    case Style::Title: return A_BOLD | (colour ? COLOR_PAIR(1) : A_REVERSE);
    case Style::Label: return colour ? COLOR_PAIR(2) : A_BOLD;
    case Style::Dim: return A_DIM;
    case Style::Changed: return A_BOLD | (colour ? COLOR_PAIR(3) : A_STANDOUT);
    case Style::Alternate: return colour ? COLOR_PAIR(4) | A_BOLD : A_UNDERLINE;
    case Style::Warning: return A_BOLD | (colour ? COLOR_PAIR(5) : A_STANDOUT);
    }
    return A_NORMAL;
}

} // namespace

TerminalScreen::TerminalScreen() {
    if (running || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return;
    // newterm returns null on failure, where initscr would end the program.
    if (!newterm(nullptr, stdout, stdin))
        return;
    running = true;
    static bool registered = false;
    // The handler is registered once per process, however many screens are opened one after
    // another.
    if (!registered) {
        registered = true;
        std::atexit(endAtExit);
    }
    cbreak(); // keys one by one; Ctrl-C still signals
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    // Makes getch return ERR at once when no key waits, so readKey does not block.
    nodelay(stdscr, TRUE);
    // After Esc, ncurses waits this many milliseconds to see whether a longer key sequence
    // follows.
    set_escdelay(25);
    curs_set(0);
    setUpColours();
    active_ = true;
}

TerminalScreen::~TerminalScreen() {
    if (active_)
        endAtExit();
}

int TerminalScreen::rows() const { return active_ ? LINES : 24; }

int TerminalScreen::columns() const { return active_ ? COLS : 80; }

int TerminalScreen::readKey() {
    if (!active_)
        return Key::None;
    const int key = getch();
    switch (key) {
    case ERR: return Key::None;
    case KEY_LEFT: return Key::Left;
    case KEY_RIGHT: return Key::Right;
    case KEY_UP: return Key::Up;
    case KEY_DOWN: return Key::Down;
    case KEY_PPAGE: return Key::PageUp;
    case KEY_NPAGE: return Key::PageDown;
    case KEY_RESIZE: return Key::Resize;
    case KEY_ENTER: return '\n';
    // Plain bytes pass through; curses codes from 256 up without a case above are dropped.
    default: return key >= 0 && key < 256 ? key : Key::None;
    }
}

void TerminalScreen::draw(const std::vector<ScreenLine> &lines) {
    if (!active_)
        return;
    // The window is written whole; refresh compares it with what the terminal shows and sends
    // only the differences.
    werase(stdscr);
    const int height = LINES, width = COLS;
    for (int row = 0; row < height && row < static_cast<int>(lines.size()); ++row) {
        int column = 0;
        for (const Span &span : lines[static_cast<std::size_t>(row)]) {
            if (column >= width)
                break;
            // Cut to the columns left: at column 75 of 80, a span of 10 keeps 5. Each byte counts
            // as one column, so the layout holds for single-byte characters.
            const std::string text = span.text.substr(0, static_cast<std::size_t>(width - column));
            const attr_t attributes = attributesOf(span.style);
            wattrset(stdscr, static_cast<int>(attributes));
            mvwaddnstr(stdscr, row, column, text.c_str(), static_cast<int>(text.size()));
            column += static_cast<int>(text.size());
        }
    }
    wattrset(stdscr, A_NORMAL);
    wnoutrefresh(stdscr);
    doupdate();
}

} // namespace Corvantis::Tool
