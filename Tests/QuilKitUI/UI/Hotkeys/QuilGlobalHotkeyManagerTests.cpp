/*
 * Tests QuilGlobalHotkeyManager against FakeGrabLayer, which grabs without a display and counts
 * holders per key and modifier combination, so shared grabs between managers can be observed.
 * press() feeds a synthetic XCB key press to each manager's native event filter. It then processes
 * events, because matched actions run queued rather than inside the filter. The tests cover id
 * numbering, matching with lock and button bits ignored, lookup of the action when it runs, and
 * separation between managers sharing one layer. A default-constructed manager is expected to grab
 * nothing.
 */
#include "QuilKit/UI/Hotkeys/QuilGlobalHotkeyManager.hpp"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <map>
#include <set>
#include <vector>

using namespace quilkit;

namespace {

// Grabs without a display: the key code stands for the X keycode and the modifier mask for the
// state. Counts holders per combination like the real layer; refuses what `refused` lists.
class FakeGrabLayer final : public QuilHotkeyGrabLayer {
public:
    // Refusal goes by key code only. Otherwise the descriptor's modifier field is used as the X
    // state unchanged, narrowed to 16 bits.
    std::optional<QuilHotkeyGrab> acquire(const QuilHotkeyDescriptor& descriptor) override {
        if (refused.count(descriptor.keyCode) != 0) {
            return std::nullopt;
        }
        const QuilHotkeyGrab grab{descriptor.keyCode, static_cast<std::uint16_t>(descriptor.carbonModifiers)};
        ++holders[{grab.keycode, grab.modifiers}];
        return grab;
    }
    // Counts down and erases at zero, so holders.size() is the number of combinations still
    // grabbed.
    void release(const QuilHotkeyGrab& grab) override {
        if (--holders[{grab.keycode, grab.modifiers}] == 0) {
            holders.erase({grab.keycode, grab.modifiers});
        }
    }

    std::set<std::uint32_t> refused;
    std::map<std::pair<std::uint32_t, std::uint16_t>, int> holders;
};

// Two combinations that differ only in key code, both with control and shift as XCB masks.
constexpr QuilHotkeyDescriptor ctrlShiftK{40, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT};
constexpr QuilHotkeyDescriptor ctrlShiftJ{38, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT};

// Delivers a key press to every manager's filter, as Qt does with an X event, and lets the
// queued actions run.
void press(const std::vector<QuilGlobalHotkeyManager*>& managers, std::uint32_t keycode, std::uint16_t state) {
    xcb_key_press_event_t event{};
    event.response_type = XCB_KEY_PRESS;
    event.detail = static_cast<xcb_keycode_t>(keycode);
    event.state = state;
    for (QuilGlobalHotkeyManager* manager : managers) {
        // Every manager sees the same event. A true return would consume it and hide it from the
        // rest, which the tests forbid.
        EXPECT_FALSE(manager->nativeEventFilter("xcb_generic_event_t", &event, nullptr)) << "never consumed";
    }
    // The filter only queues matched actions; processing events runs them.
    QCoreApplication::processEvents();
}

} // namespace

TEST(QuilGlobalHotkeyIds, CountFromOneAndFailedAttemptsUseTheirId) {
    auto layer = std::make_shared<FakeGrabLayer>();
    QuilGlobalHotkeyManager manager(layer);
    EXPECT_EQ(manager.registerHotkey(ctrlShiftK, [] {}), 1u);
    EXPECT_EQ(manager.registerHotkey(ctrlShiftJ, [] {}), 2u);

    // A second manager on the same layer. Its refused attempt still uses id 1, so its next success
    // gets 2.
    QuilGlobalHotkeyManager other(layer);
    layer->refused.insert(ctrlShiftK.keyCode);
    EXPECT_EQ(other.registerHotkey(ctrlShiftK, [] {}), std::nullopt);
    layer->refused.clear();
    EXPECT_EQ(other.registerHotkey(ctrlShiftK, [] {}), 2u);

    manager.unregisterAll();
    EXPECT_EQ(manager.registerHotkey(ctrlShiftK, [] {}), 3u) << "ids continue after unregisterAll";
}

TEST(QuilGlobalHotkeyPresses, RunMatchingActionsInIdOrderIgnoringLocks) {
    auto layer = std::make_shared<FakeGrabLayer>();
    QuilGlobalHotkeyManager manager(layer);
    std::vector<int> ran;
    const auto first = manager.registerHotkey(ctrlShiftK, [&] { ran.push_back(1); });
    manager.registerHotkey(ctrlShiftJ, [&] { ran.push_back(99); });
    const auto second = manager.registerHotkey(ctrlShiftK, [&] { ran.push_back(2); });
    ASSERT_TRUE(first && second);

    press({&manager}, ctrlShiftK.keyCode, static_cast<std::uint16_t>(ctrlShiftK.carbonModifiers));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    ran.clear();
    // Lock, Mod2 and a mouse-button bit added to the state must not stop the match.
    press({&manager}, ctrlShiftK.keyCode,
          static_cast<std::uint16_t>(ctrlShiftK.carbonModifiers | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2 | XCB_BUTTON_MASK_1));
    EXPECT_EQ(ran, (std::vector<int>{1, 2})) << "Caps Lock, Num Lock and buttons are ignored";

    ran.clear();
    // Control alone and key code 41 each miss, so nothing runs.
    press({&manager}, ctrlShiftK.keyCode, XCB_MOD_MASK_CONTROL);
    press({&manager}, 41, static_cast<std::uint16_t>(ctrlShiftK.carbonModifiers));
    EXPECT_TRUE(ran.empty()) << "other combinations are not ours";

    manager.unregister(*first);
    press({&manager}, ctrlShiftK.keyCode, static_cast<std::uint16_t>(ctrlShiftK.carbonModifiers));
    EXPECT_EQ(ran, std::vector<int>{2}) << "the other registration of the same combination still fires";
}

TEST(QuilGlobalHotkeyPresses, LookUpTheActionWhenItRuns) {
    auto layer = std::make_shared<FakeGrabLayer>();
    QuilGlobalHotkeyManager manager(layer);
    int ran = 0;
    const auto id = manager.registerHotkey(ctrlShiftK, [&] { ++ran; });
    xcb_key_press_event_t event{};
    event.response_type = XCB_KEY_PRESS;
    event.detail = static_cast<xcb_keycode_t>(ctrlShiftK.keyCode);
    event.state = static_cast<std::uint16_t>(ctrlShiftK.carbonModifiers);
    // The filter queues the action. Unregistering before events run means the queued call finds no
    // action and does nothing.
    manager.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
    manager.unregister(*id);
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

TEST(QuilGlobalHotkeyManagers, RunOnlyTheirOwnActionsAndShareGrabs) {
    auto layer = std::make_shared<FakeGrabLayer>();
    auto first = std::make_unique<QuilGlobalHotkeyManager>(layer);
    QuilGlobalHotkeyManager second(layer);
    std::vector<std::string> ran;
    // Both get id 1; a shared signature and id would cross the wires.
    ASSERT_EQ(first->registerHotkey(ctrlShiftJ, [&] { ran.push_back("first J"); }), 1u);
    ASSERT_EQ(second.registerHotkey(ctrlShiftK, [&] { ran.push_back("second K"); }), 1u);
    ASSERT_EQ(first->registerHotkey(ctrlShiftK, [&] { ran.push_back("first K"); }), 2u);

    press({first.get(), &second}, ctrlShiftJ.keyCode, static_cast<std::uint16_t>(ctrlShiftJ.carbonModifiers));
    EXPECT_EQ(ran, std::vector<std::string>{"first J"});

    ran.clear();
    press({first.get(), &second}, ctrlShiftK.keyCode, static_cast<std::uint16_t>(ctrlShiftK.carbonModifiers));
    EXPECT_EQ(ran, (std::vector<std::string>{"first K", "second K"}));

    // One manager letting go keeps the other's grab.
    first->unregister(2);
    EXPECT_EQ(layer->holders.at({ctrlShiftK.keyCode, static_cast<std::uint16_t>(ctrlShiftK.carbonModifiers)}), 1);
    // Destroying a manager releases everything it held.
    first.reset();
    // first held J alone and shared K. After the reset, only second's K remains.
    EXPECT_EQ(layer->holders.count({ctrlShiftJ.keyCode, static_cast<std::uint16_t>(ctrlShiftJ.carbonModifiers)}), 0u);
    EXPECT_EQ(layer->holders.size(), 1u);
}

TEST(QuilGlobalHotkeyPlatforms, OffscreenHasNoGlobalGrabs) {
    QuilGlobalHotkeyManager manager;
    // The default layer grabs nothing here, so the cmdShiftFlag form is refused too.
    EXPECT_EQ(manager.registerHotkey(ctrlShiftK, [] {}), std::nullopt);
    EXPECT_EQ(manager.registerHotkey(QuilHotkeyDescriptor{40, QuilHotkeyDescriptor::cmdShiftFlag}, [] {}), std::nullopt);
}
