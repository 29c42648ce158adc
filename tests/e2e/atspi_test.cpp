// The real program driven over the desktop's accessibility bus, as a screen
// reader or switch-access tool drives it: controls found by role and name,
// their actions performed, the screen checked pixel by pixel after each.
// Runs in a private D-Bus session of its own (it starts one and runs itself
// again inside it), on a private X server.

#include "CiEnvironment.h"
#include "DisplayTest.h"
#include "Driver.h"
#include "Expected.h"
#include "Sample.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// One reference to an accessible object.
class Node {
public:
    Node() = default;
    explicit Node(AtspiAccessible* a) : a_(a) {}
    Node(const Node& other) : a_(other.a_) {
        if (a_)
            g_object_ref(a_);
    }
    Node& operator=(Node other) {
        std::swap(a_, other.a_);
        return *this;
    }
    ~Node() {
        if (a_)
            g_object_unref(a_);
    }
    explicit operator bool() const { return a_ != nullptr; }
    AtspiAccessible* get() const { return a_; }

private:
    AtspiAccessible* a_ = nullptr;
};

// libatspi reports failures through GError; this turns them into exceptions.
class Error {
public:
    ~Error() noexcept(false) {
        if (!e_)
            return;
        const std::string message = e_->message ? e_->message : "unknown error";
        g_error_free(e_);
        if (std::uncaught_exceptions() == 0)
            throw std::runtime_error("AT-SPI: " + message);
    }
    GError** operator&() { return &e_; }

private:
    GError* e_ = nullptr;
};

std::string takeString(gchar* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

std::string nameOf(const Node& n) { return takeString(atspi_accessible_get_name(n.get(), &Error())); }
std::string descriptionOf(const Node& n) {
    atspi_accessible_clear_cache(n.get());
    return takeString(atspi_accessible_get_description(n.get(), &Error()));
}
AtspiRole roleOf(const Node& n) { return atspi_accessible_get_role(n.get(), &Error()); }
std::string roleName(const Node& n) { return takeString(atspi_accessible_get_role_name(n.get(), &Error())); }

std::vector<Node> childrenOf(const Node& n) {
    std::vector<Node> out;
    const gint count = atspi_accessible_get_child_count(n.get(), &Error());
    for (gint i = 0; i < count; ++i)
        if (AtspiAccessible* c = atspi_accessible_get_child_at_index(n.get(), i, &Error()))
            out.emplace_back(c);
    return out;
}

// The first object under `root` (itself included), breadth first, that has this role and name.
Node find(const Node& root, AtspiRole role, const std::string& name) {
    std::vector<Node> level{root};
    for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
        std::vector<Node> next;
        for (const Node& n : level) {
            if (roleOf(n) == role && nameOf(n) == name)
                return n;
            for (Node& c : childrenOf(n))
                next.push_back(std::move(c));
        }
        level = std::move(next);
    }
    return {};
}

std::string enumName(GType type, int value) {
    GEnumClass* names = static_cast<GEnumClass*>(g_type_class_ref(type));
    const GEnumValue* v = g_enum_get_value(names, value);
    std::string out = v ? v->value_nick : std::to_string(value);
    g_type_class_unref(names);
    return out;
}

std::string attributeOf(const Node& n, const char* name);

// "[states] (position of size) {relation -> 'target', ...}" as a client reads them.
std::string statesAndRelations(const Node& n) {
    std::string out = " [";
    AtspiStateSet* set = atspi_accessible_get_state_set(n.get());
    GArray* states = atspi_state_set_get_states(set);
    for (guint i = 0; i < states->len; ++i)
        out.append(i ? " " : "").append(enumName(atspi_state_type_get_type(), g_array_index(states, AtspiStateType, i)));
    g_array_free(states, TRUE);
    g_object_unref(set);
    out += "]";
    if (const std::string pos = attributeOf(n, "posinset"); !pos.empty())
        out += " (" + pos + " of " + attributeOf(n, "setsize") + ")";
    GArray* relations = atspi_accessible_get_relation_set(n.get(), nullptr);
    for (guint i = 0; relations && i < relations->len; ++i) {
        AtspiRelation* r = g_array_index(relations, AtspiRelation*, i);
        out += " {" + enumName(atspi_relation_type_get_type(), atspi_relation_get_relation_type(r)) + " ->";
        for (gint t = 0; t < atspi_relation_get_n_targets(r); ++t)
            out += " '" + nameOf(Node(atspi_relation_get_target(r, t))) + "'";
        out += "}";
        g_object_unref(r);
    }
    if (relations)
        g_array_free(relations, TRUE);
    return out;
}

// Everything under `root` as "role 'name' [states] {relations}" lines, for
// failure messages.
std::string tree(const Node& root, int depth = 0) {
    std::string out = std::string(static_cast<std::size_t>(depth) * 2, ' ') + roleName(root) + " '" + nameOf(root) +
                      "'" + statesAndRelations(root) + "\n";
    if (depth < 6)
        for (const Node& c : childrenOf(root))
            out += tree(c, depth + 1);
    return out;
}

// An attribute's value ("" when the object has none).
std::string attributeOf(const Node& n, const char* name) {
    GHashTable* attributes = atspi_accessible_get_attributes(n.get(), &Error());
    const char* value = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes, name)) : nullptr;
    std::string out = value ? value : "";
    if (attributes)
        g_hash_table_unref(attributes);
    return out;
}

// The names of the objects the relation of this type points at.
std::vector<std::string> relatedBy(const Node& n, AtspiRelationType type) {
    std::vector<std::string> names;
    GArray* relations = atspi_accessible_get_relation_set(n.get(), &Error());
    for (guint i = 0; relations && i < relations->len; ++i) {
        AtspiRelation* r = g_array_index(relations, AtspiRelation*, i);
        if (atspi_relation_get_relation_type(r) == type)
            for (gint t = 0; t < atspi_relation_get_n_targets(r); ++t)
                names.push_back(nameOf(Node(atspi_relation_get_target(r, t))));
        g_object_unref(r);
    }
    if (relations)
        g_array_free(relations, TRUE);
    return names;
}

bool hasState(const Node& n, AtspiStateType state) {
    atspi_accessible_clear_cache(n.get());
    AtspiStateSet* set = atspi_accessible_get_state_set(n.get());
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

std::vector<std::string> actionsOf(const Node& n) {
    std::vector<std::string> names;
    AtspiAction* action = atspi_accessible_get_action_iface(n.get());
    if (!action)
        return names;
    const gint count = atspi_action_get_n_actions(action, &Error());
    for (gint i = 0; i < count; ++i)
        names.push_back(takeString(atspi_action_get_action_name(action, i, &Error())));
    g_object_unref(action);
    return names;
}

// Performs the action named `name`; false when the object has no such action.
bool doAction(const Node& n, const std::string& name) {
    const std::vector<std::string> names = actionsOf(n);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (g_ascii_strcasecmp(names[i].c_str(), name.c_str()) == 0) {
            AtspiAction* action = atspi_accessible_get_action_iface(n.get());
            const gboolean done = atspi_action_do_action(action, static_cast<gint>(i), &Error());
            g_object_unref(action);
            return done;
        }
    return false;
}

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v)
        out += (out.empty() ? "" : ", ") + s;
    return out;
}

// The application on the bus whose frame is the program's window. Under
// load the registry can take long to list a new application, and the
// desktop's cached children must be asked again each time.
Node findProgram(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        Node desktop(atspi_get_desktop(0));
        atspi_accessible_clear_cache(desktop.get());
        for (const Node& app : childrenOf(desktop))
            for (const Node& w : childrenOf(app))
                if (roleOf(w) == ATSPI_ROLE_FRAME && nameOf(w) == kWindowTitle)
                    return app;
        if (Clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(100ms);
    }
}

// Waits (bounded) until `ready` holds.
bool eventually(const std::function<bool()>& ready, Clock::duration timeout = 5s) {
    const auto deadline = Clock::now() + timeout;
    while (!ready()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class OverTheBus : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        writeBmp(dir_ / "110.bmp", picture_);
        app_ = std::make_unique<App>(*display_, COPYMODE_PROJECT1, dir_);
        windowColour_ = app_->grabImageArea().pixel(0, 0);
        program_ = findProgram(90s);
        ASSERT_TRUE(program_) << "the program never appeared on the accessibility bus";
    }

    // The control of this role and name, or a failure that shows the whole tree.
    Node control(AtspiRole role, const std::string& name) {
        Node n = find(program_, role, name);
        if (!n)
            ADD_FAILURE() << "no " << atspi_role_get_name(role) << " named '" << name << "' in\n" << tree(program_);
        return n;
    }

    void act(const Node& n, const std::string& action) {
        ASSERT_TRUE(n);
        ASSERT_TRUE(doAction(n, action)) << "'" << nameOf(n) << "' has no action " << action << " among "
                                         << joined(actionsOf(n));
    }

    void expectArea(const Scene& scene, const std::string& step) {
        SCOPED_TRACE(step);
        const raster::Pixmap expected =
            expectedArea(picture_, scene, app_->imageAreaWidth(), app_->imageAreaHeight(), windowColour_);
        const Difference d = compare(awaitImageArea(*app_, expected), expected);
        EXPECT_EQ(d.count, 0) << describe(scene) << ": " << describe(d);
    }

    Node program_;
    raster::Pixmap picture_ = sample::makeSample();
    raster::Pixel windowColour_ = 0;
};

// Every name in the tree, depth first.
void collectNames(const Node& n, std::vector<std::string>& out, int depth = 0) {
    out.push_back(nameOf(n));
    if (depth < 8)
        for (const Node& c : childrenOf(n))
            collectNames(c, out, depth + 1);
}

TEST_F(OverTheBus, TheTreeHasEveryControlByRoleAndName) {
    // Announced by its dialogs' title, not by the desktop entry id.
    EXPECT_EQ(nameOf(program_), kDialogTitle);
    const Node frame = control(ATSPI_ROLE_FRAME, kWindowTitle);
    // The image has no caption: nothing to say, rather than a programmer's
    // name. The panel, which shows nothing, is no level of the tree: the
    // controls are the frame's, each where its parent says it is.
    const Node image = control(ATSPI_ROLE_IMAGE, "");
    ASSERT_TRUE(frame && image);
    EXPECT_FALSE(find(program_, ATSPI_ROLE_PANEL, "")) << tree(program_);
    const std::vector<Node> top = childrenOf(frame);
    EXPECT_EQ(top.size(), 4u) << tree(frame);
    for (std::size_t i = 0; i < top.size(); ++i) {
        const Node parent(atspi_accessible_get_parent(top[i].get(), nullptr));
        EXPECT_EQ(parent.get(), frame.get()) << nameOf(top[i]);
        EXPECT_EQ(atspi_accessible_get_index_in_parent(top[i].get(), nullptr), static_cast<int>(i)) << nameOf(top[i]);
    }
    std::vector<std::string> names;
    collectNames(program_, names);
    for (const char* objectName : {"Form1", "Panel1", "Image1", "Button1", "CheckBox1"})
        EXPECT_EQ(std::count(names.begin(), names.end(), objectName), 0) << objectName << " in\n" << tree(program_);
    // Blank before the first redraw, as a person sees it: nothing to say.
    EXPECT_EQ(descriptionOf(image), "");
    const Node group = find(frame, ATSPI_ROLE_PANEL, "RadioGroup1");
    ASSERT_TRUE(group) << tree(frame);
    // Checkable where there is something to check; the bridge's own states stay.
    const struct {
        AtspiRole role;
        const char* name;
        bool checkable;
    } buttons[] = {
        {ATSPI_ROLE_PUSH_BUTTON, "元の画像のみ", false},
        {ATSPI_ROLE_CHECK_BOX, "TImage Transparent", true},
    };
    for (const auto& b : buttons) {
        const Node n = find(frame, b.role, b.name);
        ASSERT_TRUE(n) << b.name << " in\n" << tree(frame);
        EXPECT_EQ(hasState(n, ATSPI_STATE_CHECKABLE), b.checkable) << b.name;
        EXPECT_TRUE(hasState(n, ATSPI_STATE_FOCUSABLE)) << b.name;
        EXPECT_TRUE(hasState(n, ATSPI_STATE_ENABLED) && hasState(n, ATSPI_STATE_SHOWING)) << b.name;
    }
    // The items are a set a screen reader can count: "3 of 15", from the
    // attributes, or from the members, which are listed last to first, as
    // toolkits list them and screen readers count them.
    std::vector<std::string> labels;
    for (const Mode& m : kModes)
        labels.emplace_back(m.label);
    const std::vector<std::string> lastToFirst(labels.rbegin(), labels.rend());
    for (std::size_t i = 0; i < kModes.size(); ++i) {
        const Node item = find(group, ATSPI_ROLE_RADIO_BUTTON, labels[i]);
        EXPECT_TRUE(item) << "no radio button " << labels[i] << " in\n" << tree(group);
        if (item) {
            EXPECT_FALSE(hasState(item, ATSPI_STATE_CHECKED)) << labels[i];
            EXPECT_TRUE(hasState(item, ATSPI_STATE_CHECKABLE)) << labels[i];
            EXPECT_TRUE(hasState(item, ATSPI_STATE_FOCUSABLE)) << labels[i];
            EXPECT_EQ(attributeOf(item, "posinset"), std::to_string(i + 1)) << labels[i];
            EXPECT_EQ(attributeOf(item, "setsize"), std::to_string(kModes.size())) << labels[i];
            EXPECT_EQ(relatedBy(item, ATSPI_RELATION_MEMBER_OF), lastToFirst) << labels[i];
            EXPECT_EQ(relatedBy(item, ATSPI_RELATION_LABELLED_BY), std::vector<std::string>{"RadioGroup1"});
        }
    }
    if (std::getenv("COPYMODE_PRINT_TREE"))
        std::printf("%s", tree(program_).c_str());
}

// Every object under `n` that says it has the focus.
void collectFocused(const Node& n, std::vector<std::string>& out, int depth = 0) {
    if (hasState(n, ATSPI_STATE_FOCUSED))
        out.push_back(nameOf(n));
    if (depth < 8)
        for (const Node& c : childrenOf(n))
            collectFocused(c, out, depth + 1);
}

// The item with the keyboard focus, and only it in the whole window (not
// the group that passes its focus on), says so; arrows move it on.
TEST_F(OverTheBus, TheFocusedItemIsTheOneFocused) {
    const auto focused = [&] {
        std::vector<std::string> out;
        collectFocused(program_, out);
        return out;
    };
    // Given the input focus as a window manager would give it.
    ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", std::to_string(app_->window().id)}), 0);
    app_->pointAtWindow();
    EXPECT_TRUE(eventually([&] { return focused() == std::vector<std::string>{"cmBlackness"}; }))
        << joined(focused()) << tree(program_);
    app_->key("Down");
    EXPECT_TRUE(eventually([&] { return focused() == std::vector<std::string>{"cmDstInvert"}; }))
        << joined(focused());
}

// At twice the size, positions are the screen's own pixels: a tool that
// clicks at the centre a control reports hits it.
TEST_F(OverTheBus, PositionsAreScreenPixelsAtTwiceTheSize) {
    constexpr int kScale = 2;
    ASSERT_EQ(app_->close(), std::optional<int>(0));
    app_ = std::make_unique<App>(*display_, COPYMODE_PROJECT1, dir_, kScale);
    program_ = findProgram(90s);
    ASSERT_TRUE(program_) << "the program never appeared on the accessibility bus";
    const Node frame = control(ATSPI_ROLE_FRAME, kWindowTitle);
    const Node button = control(ATSPI_ROLE_PUSH_BUTTON, "元の画像のみ");
    const Node image = control(ATSPI_ROLE_IMAGE, "");
    ASSERT_TRUE(frame && button && image);
    const auto extents = [](const Node& n, AtspiCoordType type) {
        AtspiComponent* c = atspi_accessible_get_component_iface(n.get());
        AtspiRect* r = c ? atspi_component_get_extents(c, type, &Error()) : nullptr;
        const AtspiRect out = r ? *r : AtspiRect{};
        g_free(r);
        if (c)
            g_object_unref(c);
        return out;
    };
    const WindowGeometry& w = app_->window();
    const AtspiRect onScreen = extents(button, ATSPI_COORD_TYPE_SCREEN);
    const AtspiRect inWindow = extents(button, ATSPI_COORD_TYPE_WINDOW);
    const layout::Box& b = layout::kButton;
    EXPECT_EQ(onScreen.x, w.x + kScale * b.left);
    EXPECT_EQ(onScreen.y, w.y + kScale * b.top);
    EXPECT_EQ(onScreen.width, kScale * b.width);
    EXPECT_EQ(onScreen.height, kScale * b.height);
    EXPECT_EQ(inWindow.x, kScale * b.left);
    EXPECT_EQ(inWindow.y, kScale * b.top);
    const AtspiRect window = extents(frame, ATSPI_COORD_TYPE_SCREEN);
    EXPECT_EQ(window.x, w.x);
    EXPECT_EQ(window.width, w.width);
    // An item in its group's coordinates, in the window's and on the screen.
    const Node item = control(ATSPI_ROLE_RADIO_BUTTON, std::string(kModes[3].label));
    ASSERT_TRUE(item);
    const layout::Box& g = layout::kRadioGroup;
    const layout::Box box = layout::radioItem(3);
    const struct {
        AtspiCoordType type;
        int x, y;
    } origins[] = {
        {ATSPI_COORD_TYPE_PARENT, kScale * box.left, kScale * box.top},
        {ATSPI_COORD_TYPE_WINDOW, kScale * (g.left + box.left), kScale * (g.top + box.top)},
        {ATSPI_COORD_TYPE_SCREEN, w.x + kScale * (g.left + box.left), w.y + kScale * (g.top + box.top)},
    };
    for (const auto& o : origins) {
        const AtspiRect r = extents(item, o.type);
        EXPECT_EQ(std::pair(r.x, r.y), std::pair(o.x, o.y)) << "coordinate type " << o.type;
        EXPECT_EQ(std::pair(r.width, r.height), std::pair(kScale * box.width, kScale * box.height));
    }

    // The same answers asked one by one: position, size, and which points
    // are inside.
    AtspiComponent* component = atspi_accessible_get_component_iface(button.get());
    ASSERT_TRUE(component);
    const auto point = [](AtspiPoint* p) {
        const std::pair<int, int> out = p ? std::pair{p->x, p->y} : std::pair{-1, -1};
        g_free(p);
        return out;
    };
    EXPECT_EQ(point(atspi_component_get_position(component, ATSPI_COORD_TYPE_SCREEN, &Error())),
              std::pair(onScreen.x, onScreen.y));
    EXPECT_EQ(point(atspi_component_get_position(component, ATSPI_COORD_TYPE_WINDOW, &Error())),
              std::pair(kScale * b.left, kScale * b.top));
    EXPECT_EQ(point(atspi_component_get_size(component, &Error())),
              std::pair(kScale * b.width, kScale * b.height));
    const struct {
        int x, y;
        bool inside;
    } points[] = {
        {onScreen.x + onScreen.width / 2, onScreen.y + onScreen.height / 2, true},
        {onScreen.x + onScreen.width - 1, onScreen.y + onScreen.height - 1, true},
        {onScreen.x + onScreen.width, onScreen.y + onScreen.height / 2, false},
        {onScreen.x - 1, onScreen.y, false},
    };
    for (const auto& p : points)
        EXPECT_EQ(atspi_component_contains(component, p.x, p.y, ATSPI_COORD_TYPE_SCREEN, &Error()) != FALSE, p.inside)
            << p.x << "," << p.y;
    g_object_unref(component);

    // What is at the button's centre is the button, and a click there presses it.
    const int x = onScreen.x + onScreen.width / 2, y = onScreen.y + onScreen.height / 2;
    AtspiComponent* frameComponent = atspi_accessible_get_component_iface(frame.get());
    ASSERT_TRUE(frameComponent);
    const Node hit(atspi_component_get_accessible_at_point(frameComponent, x, y, ATSPI_COORD_TYPE_SCREEN, &Error()));
    g_object_unref(frameComponent);
    ASSERT_TRUE(hit);
    EXPECT_EQ(nameOf(hit), "元の画像のみ");
    const std::string empty = descriptionOf(image);
    ASSERT_EQ(run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    EXPECT_TRUE(eventually([&] { return descriptionOf(image) != empty; })) << "the click missed the button";
}

TEST_F(OverTheBus, EveryActionRedrawsLikeAClick) {
    const Node button = control(ATSPI_ROLE_PUSH_BUTTON, "元の画像のみ");
    const Node box = control(ATSPI_ROLE_CHECK_BOX, "TImage Transparent");
    const Node image = control(ATSPI_ROLE_IMAGE, "");
    ASSERT_TRUE(button && box && image);
    const auto item = [&](int index) {
        return control(ATSPI_ROLE_RADIO_BUTTON, std::string(kModes[static_cast<std::size_t>(index)].label));
    };
    const std::string empty = descriptionOf(image);

    act(button, "Press");
    expectArea(baseOnly(false), "button, Press");
    EXPECT_NE(descriptionOf(image), empty);

    act(box, "Toggle");
    expectArea(composite(-1, true), "check box, Toggle on");
    EXPECT_TRUE(eventually([&] { return hasState(box, ATSPI_STATE_CHECKED); }));

    const Node srcAnd = item(9);
    act(srcAnd, "Toggle");
    expectArea(composite(9, true), "cmSrcAnd, Toggle");
    EXPECT_TRUE(eventually([&] { return hasState(srcAnd, ATSPI_STATE_CHECKED); }));
    EXPECT_TRUE(eventually([&] { return descriptionOf(image).find("cmSrcAnd") != std::string::npos; }))
        << descriptionOf(image);

    act(item(12), "Toggle");
    expectArea(composite(12, true), "cmSrcInvert, Toggle");
    EXPECT_FALSE(hasState(srcAnd, ATSPI_STATE_CHECKED));

    act(box, "Toggle");
    expectArea(composite(12, false), "check box, Toggle off");
    act(button, "Press");
    expectArea(baseOnly(false), "button again");

    // The selected item's actions select nothing new, so nothing is redrawn.
    const std::string before = descriptionOf(image);
    act(item(12), "Toggle");
    std::this_thread::sleep_for(300ms);
    expectArea(baseOnly(false), "selected item, Toggle");
    EXPECT_EQ(descriptionOf(image), before);
    EXPECT_TRUE(hasState(item(12), ATSPI_STATE_CHECKED));

    // Enter presses the button that has the focus (the window's focus, as
    // there is no window manager to make it the active window).
    act(box, "Toggle");
    expectArea(composite(12, true), "check box, Toggle on again");
    act(button, "SetFocus");
    app_->pointAtWindow();
    app_->key("Return");
    expectArea(baseOnly(true), "focused button, Return");
}

// The image's description changes, as a client is told of them.
class DescriptionChanges {
public:
    DescriptionChanges() : listener_(atspi_event_listener_new(&DescriptionChanges::seen, this, nullptr)) {
        atspi_event_listener_register(listener_, "object:property-change:accessible-description", &Error());
    }
    ~DescriptionChanges() {
        atspi_event_listener_deregister(listener_, "object:property-change:accessible-description", nullptr);
        g_object_unref(listener_);
    }
    DescriptionChanges(const DescriptionChanges&) = delete;
    DescriptionChanges& operator=(const DescriptionChanges&) = delete;

    // How many came within `span`.
    int take(Clock::duration span) {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::exchange(told_, 0);
    }

private:
    static void seen(AtspiEvent* event, void* self) {
        if (event->source && atspi_accessible_get_role(event->source, nullptr) == ATSPI_ROLE_IMAGE)
            ++static_cast<DescriptionChanges*>(self)->told_;
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    AtspiEventListener* listener_;
    int told_ = 0;
};

// Each redraw's description is there when a client reads it, and no
// client is told of the change: a screen reader speaks none for an object
// without the focus, and each notice costs it time on the focus
// announcements queued behind it.
TEST_F(OverTheBus, EachRedrawDescribesThePictureAndTellsNoOne) {
    const Node image = control(ATSPI_ROLE_IMAGE, "");
    ASSERT_TRUE(image);
    DescriptionChanges changes;
    changes.take(300ms);
    struct Act {
        const char* control;
        AtspiRole role;
        const char* action;
    };
    const Act button{"元の画像のみ", ATSPI_ROLE_PUSH_BUTTON, "Press"};
    const struct {
        const char* what;
        std::vector<Act> acts; // one after another, as fast as the bus takes them
        Scene scene;
        const char* described; // in the description
    } steps[] = {
        {"button", {button}, baseOnly(false), "on white; opaque"},
        {"button again", {button}, baseOnly(false), "on white; opaque"},
        {"the first item", {{"cmBlackness", ATSPI_ROLE_RADIO_BUTTON, "Toggle"}}, composite(0, false), "cmBlackness"},
        {"cmSrcAnd", {{"cmSrcAnd", ATSPI_ROLE_RADIO_BUTTON, "Toggle"}}, composite(9, false), "cmSrcAnd"},
        {"check box", {{"TImage Transparent", ATSPI_ROLE_CHECK_BOX, "Toggle"}}, composite(9, true), "see-through"},
        {"three items at once",
         {{"cmPatCopy", ATSPI_ROLE_RADIO_BUTTON, "Toggle"},
          {"cmPatInvert", ATSPI_ROLE_RADIO_BUTTON, "Toggle"},
          {"cmSrcInvert", ATSPI_ROLE_RADIO_BUTTON, "Toggle"}},
         composite(12, true), "cmSrcInvert"},
    };
    for (const auto& step : steps) {
        std::vector<Node> nodes;
        for (const Act& a : step.acts)
            nodes.push_back(control(a.role, a.control));
        for (std::size_t i = 0; i < nodes.size(); ++i)
            act(nodes[i], step.acts[i].action);
        expectArea(step.scene, step.what);
        EXPECT_EQ(changes.take(700ms), 0) << step.what;
        EXPECT_NE(descriptionOf(image).find(step.described), std::string::npos) << step.what << ": " << descriptionOf(image);
    }
}

TEST_F(OverTheBus, AFailedRedrawShowsTheDialogWhoseButtonTheClientPresses) {
    fs::remove(dir_ / "110.bmp");
    act(control(ATSPI_ROLE_PUSH_BUTTON, "元の画像のみ"), "Press");
    ASSERT_TRUE(display_->waitForWindow(kDialogTitle, 10s)) << "no dialog after a redraw without 110.bmp";

    // While it is open the window's controls take no action: none is offered,
    // and asking for one fails, as for a disabled control.
    const Node button = control(ATSPI_ROLE_PUSH_BUTTON, "元の画像のみ");
    const Node item = control(ATSPI_ROLE_RADIO_BUTTON, "cmSrcAnd");
    ASSERT_TRUE(eventually([&] { return actionsOf(button).empty(); })) << joined(actionsOf(button));
    EXPECT_TRUE(actionsOf(item).empty()) << joined(actionsOf(item));
    AtspiAction* press = atspi_accessible_get_action_iface(button.get());
    ASSERT_TRUE(press);
    GError* error = nullptr;
    EXPECT_FALSE(atspi_action_do_action(press, 0, &error));
    if (error)
        g_error_free(error);
    g_object_unref(press);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(display_->windowsTitled(kDialogTitle).size(), 1u) << "an action got past the dialog";

    Node ok;
    ASSERT_TRUE(eventually([&] {
        for (const Node& w : childrenOf(program_))
            if (nameOf(w) == kDialogTitle && (ok = find(w, ATSPI_ROLE_PUSH_BUTTON, "OK")))
                return true;
        return false;
    })) << "no dialog with an OK button on the bus:\n"
        << tree(program_);
    act(ok, "Press");
    ASSERT_TRUE(display_->waitUntilGone(kDialogTitle, 10s)) << "the dialog stayed";
    ASSERT_TRUE(app_->running());

    writeBmp(dir_ / "110.bmp", picture_);
    act(control(ATSPI_ROLE_RADIO_BUTTON, "cmNotSrcErase"), "Toggle");
    expectArea(composite(5, false), "cmNotSrcErase after the error");
    act(button, "Press");
    expectArea(baseOnly(false), "the button works again");
}

} // namespace
} // namespace e2e

namespace {

bool busLauncherInstalled() {
    return e2e::inPath("at-spi-bus-launcher") || ::access("/usr/libexec/at-spi-bus-launcher", X_OK) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (const auto status = e2e::missingTool({"Xvfb", "xdotool", "dbus-run-session"}))
        return *status;
    if (!busLauncherInstalled())
        return testenv::missingPrerequisite("the AT-SPI bus launcher is not installed");

    // A session bus of our own, where the accessibility bus gets started on
    // demand.
    if (const auto status = e2e::inPrivateSession(argc, argv))
        return *status;
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (atspi_init() < 0)
        return testenv::missingPrerequisite("the accessibility bus could not be reached");
    const int status = RUN_ALL_TESTS();
    atspi_exit();
    return status;
}
