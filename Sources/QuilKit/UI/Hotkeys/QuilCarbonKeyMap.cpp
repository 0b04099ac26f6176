/*
 * Translates stored key combinations into X11 terms. A fixed table turns a virtual key code into
 * an X keysym, and a bit-by-bit mapping turns modifier bits into an X modifier mask. Both answer
 * absent for anything they do not know, so the grab layer can refuse such a combination instead of
 * grabbing a different one.
 */
#include "QuilKit/UI/Hotkeys/QuilCarbonKeyMap.hpp"

#include "QuilKit/System/Platform/QuilHotkeyDescriptor.hpp"

#include <xcb/xproto.h>

#include <array>
#include <utility>

namespace quilkit {
namespace {

// Virtual key code → X keysym (X11/keysymdef.h values).
constexpr auto keyTable = std::to_array<std::pair<std::uint32_t, std::uint32_t>>({
    {0x00, 'a'}, {0x0B, 'b'}, {0x08, 'c'}, {0x02, 'd'}, {0x0E, 'e'}, {0x03, 'f'}, {0x05, 'g'},
    {0x04, 'h'}, {0x22, 'i'}, {0x26, 'j'}, {0x28, 'k'}, {0x25, 'l'}, {0x2E, 'm'}, {0x2D, 'n'},
    {0x1F, 'o'}, {0x23, 'p'}, {0x0C, 'q'}, {0x0F, 'r'}, {0x01, 's'}, {0x11, 't'}, {0x20, 'u'},
    {0x09, 'v'}, {0x0D, 'w'}, {0x07, 'x'}, {0x10, 'y'}, {0x06, 'z'},
    {0x1D, '0'}, {0x12, '1'}, {0x13, '2'}, {0x14, '3'}, {0x15, '4'}, {0x17, '5'}, {0x16, '6'},
    {0x1A, '7'}, {0x1C, '8'}, {0x19, '9'},
    {0x7A, 0xFFBE}, {0x78, 0xFFBF}, {0x63, 0xFFC0}, {0x76, 0xFFC1}, {0x60, 0xFFC2}, {0x61, 0xFFC3},
    {0x62, 0xFFC4}, {0x64, 0xFFC5}, {0x65, 0xFFC6}, {0x6D, 0xFFC7}, {0x67, 0xFFC8}, {0x6F, 0xFFC9},
    {0x7B, 0xFF51}, {0x7E, 0xFF52}, {0x7C, 0xFF53}, {0x7D, 0xFF54}, // left, up, right, down
    {0x31, 0x0020},                                                 // space
    {0x24, 0xFF0D},                                                 // return
    {0x30, 0xFF09},                                                 // tab
    {0x35, 0xFF1B},                                                 // escape
    {0x33, 0xFF08},                                                 // delete: backspace
    {0x75, 0xFFFF},                                                 // forward delete
});

} // namespace

// Linear scan of the table, returning the first entry whose code matches. For example, code 0x0C
// gives 'q': Latin letters and digits use their ASCII values as keysyms.
std::optional<std::uint32_t> QuilCarbonKeyMap::keysym(std::uint32_t keyCode) {
    for (const auto& [code, sym] : keyTable) {
        if (code == keyCode) {
            return sym;
        }
    }
    // Any code missing from the table, such as a numeric keypad key, ends here and makes acquire
    // refuse the combination.
    return std::nullopt;
}

std::optional<std::uint16_t> QuilCarbonKeyMap::x11Modifiers(std::uint32_t carbonModifiers) {
    // The four modifier bits the descriptor may carry; any other set bit makes the whole mask
    // absent.
    constexpr std::uint32_t known = QuilHotkeyDescriptor::commandModifier | QuilHotkeyDescriptor::shiftModifier |
                                    QuilHotkeyDescriptor::optionModifier | QuilHotkeyDescriptor::controlModifier;
    if ((carbonModifiers & ~known) != 0) {
        return std::nullopt;
    }
    // No modifiers at all is valid and gives mask 0, which grabs the bare key. Command and shift
    // together give Control|Shift, that is 4|1 = 5.
    std::uint16_t mask = 0;
    if (carbonModifiers & QuilHotkeyDescriptor::commandModifier) {
        mask |= XCB_MOD_MASK_CONTROL;
    }
    if (carbonModifiers & QuilHotkeyDescriptor::shiftModifier) {
        mask |= XCB_MOD_MASK_SHIFT;
    }
    if (carbonModifiers & QuilHotkeyDescriptor::optionModifier) {
        mask |= XCB_MOD_MASK_1;
    }
    if (carbonModifiers & QuilHotkeyDescriptor::controlModifier) {
        mask |= XCB_MOD_MASK_4;
    }
    return mask;
}

} // namespace quilkit
