#pragma once

// The plug-in's editor in a window of the host's own, as a Linux DAW shows it: the view
// is attached to an X11 window by its ID ("X11EmbedWindowID"), and its frame answers
// for the host's run loop, when there is one, which the framework takes from there;
// without one, the framework serves the editor from its own message thread.
#include "HostRunLoop.h"

#include <string>

typedef struct _XDisplay Display;

namespace kelo::vst3
{
    class EditorWindow final : public HostObject<Steinberg::IPlugFrame>
    {
    public:
        EditorWindow (Steinberg::Vst::IEditController& controller, HostRunLoop* runLoop);
        ~EditorWindow();

        EditorWindow (const EditorWindow&) = delete;
        EditorWindow& operator= (const EditorWindow&) = delete;

        // Creates the controller's editor view and attaches it to a new window on the
        // display named by DISPLAY; false with error set when the controller or the
        // display refuses.
        bool open (std::string& error);

        // A plain window of the editor's size instead, with nothing of the plug-in's in
        // it: what the host's own window costs, for the benchmarks to set the editor
        // against. The view is made only to ask its size, and released again.
        bool openBare (std::string& error);

        void close();
        bool isOpen() const { return view != nullptr || window != 0; }

        // The host's own connection to the display, for a run loop to watch; -1 before
        // the first open.
        int displayConnection() const;

        // Takes whatever the display sent the host's own window; the view's window is
        // the plug-in's to serve, through the run loop.
        void drainEvents();

        // The mouse at a point of the screen, where the editor's window has its top left
        // corner, as the display reports it to the innermost window there (the editor's
        // own, or a menu the editor opened over it): the left button pressed or released
        // there, or the mouse moved there with the button held or not.
        enum class MouseEvent
        {
            press,
            release,
            moveTo,
            dragTo
        };

        void mouse (MouseEvent kind, int x, int y);

        struct Area
        {
            int x, y, width, height;
        };

        // A window the plug-in has shown on the screen beside the editor's, such as a
        // pop-up menu: the first found, or a zero area when there is none.
        Area otherWindow();

        tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;
        tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override;

    private:
        bool openDisplay (std::string& error);
        void makeWindow (const Steinberg::ViewRect& size);

        Steinberg::Vst::IEditController& controller;
        HostRunLoop* runLoop;
        Display* display = nullptr;
        unsigned long window = 0;
        Steinberg::IPlugView* view = nullptr;
    };
}
