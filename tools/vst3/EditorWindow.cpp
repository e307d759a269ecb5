/*
 * Shows the plug-in's editor in a top-level X11 window that the host creates on its own display
 * connection. open opens the display, asks the controller for a view that supports X11 embedding,
 * sizes a window to the view, installs this object as the view's frame and attaches the view by
 * window ID. openBare makes a window of the same size with no view in it. close undoes this in
 * reverse order: it detaches and releases the view before the window is destroyed. mouse and
 * otherWindow let tests act on the screen, and resizeView and queryInterface answer the view
 * through its frame.
 */
#include "EditorWindow.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

namespace kelo::vst3
{
    using namespace Steinberg;

    namespace
    {
        // Xlib's own handler ends the process at the first protocol error. A plug-in's
        // framework leaves errors to the host, as DAWs' toolkits take them; a virtual
        // display without a window manager lacks atoms that the framework asks for
        // only if they exist, and then passes on unset. Each kind is told once.
        int reportXError (Display* display, XErrorEvent* event)
        {
            // One flag per pair of error code and request code. Both fields are unsigned char in
            // XErrorEvent, so 256 by 256 covers every pair, and the table lasts for the whole
            // process.
            static unsigned char told[256][256] {};

            if (told[event->error_code][event->request_code] == 0)
            {
                told[event->error_code][event->request_code] = 1;
                char text[128] {};
                XGetErrorText (display, event->error_code, text, sizeof (text));
                std::fprintf (stderr, "X error (not fatal here): %s, request %d\n", text, event->request_code);
            }

            // Returning instead of exiting lets the process go on after any error.
            return 0;
        }

        // A desktop host's toolkit uses the font library for its own windows, so it stays
        // loaded for the process's life, with the caches it keeps until then. Here the
        // plug-in alone would load it and take it along when it is unloaded; those caches
        // would then show as leaks of an unknown module.
        void keepFontLibraryLoaded()
        {
            // RTLD_NODELETE keeps the library mapped even if it is closed later. Because the
            // handle is static, dlopen runs only once, and the handle is never closed.
            static void* const fontLibrary = dlopen ("libfontconfig.so.1", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
            (void) fontLibrary;
        }
    }

    // The controller is held by reference and must outlive the window. loop may be null, and then
    // the frame offers no run loop.
    EditorWindow::EditorWindow (Vst::IEditController& c, HostRunLoop* loop)
        : controller (c),
          runLoop (loop)
    {
    }

    EditorWindow::~EditorWindow()
    {
        // The view is removed and the window destroyed while the display is still open. Only after
        // that is the display closed.
        close();

        if (display != nullptr)
            XCloseDisplay (display);
    }

    bool EditorWindow::openDisplay (std::string& error)
    {
        // Called before any display work, so the font library is already loaded by the host when
        // the plug-in first touches it.
        keepFontLibraryLoaded();

        if (display == nullptr)
        {
            if ((display = XOpenDisplay (nullptr)) == nullptr)
            {
                error = "no X display";
                return false;
            }

            // Installed only when this object opens the display. The handler is process-wide and
            // replaces Xlib's default for every connection.
            XSetErrorHandler (reportXError);
        }

        return true;
    }

    void EditorWindow::makeWindow (const ViewRect& size)
    {
        // X rejects windows with zero width or height, so a zero-size view still gets a 1 by 1
        // window. The window sits at the screen's origin, which is where mouse assumes the
        // editor's top left corner is.
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0,
                                      static_cast<unsigned> (std::max (size.getWidth(), 1)),
                                      static_cast<unsigned> (std::max (size.getHeight(), 1)), 0, 0, 0);
        XMapWindow (display, window);
        // The sync makes sure the window exists on the server before its ID reaches the plug-in,
        // which may use its own display connection.
        XSync (display, False);
    }

    bool EditorWindow::open (std::string& error)
    {
        // A second open returns true without creating a view, even when the window came from
        // openBare.
        if (isOpen())
            return true;

        if (! openDisplay (error))
            return false;

        view = controller.createView (Vst::ViewType::kEditor);
        // A null view, or one without X11 embedding, fails here. close then only releases the
        // view, because no window exists yet.
        if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
        {
            error = "the controller makes no X11 editor";
            close();
            return false;
        }

        ViewRect size {};
        // If getSize fails, size stays zero and the clamp in makeWindow gives a 1 by 1 window.
        view->getSize (&size);
        makeWindow (size);

        // The frame is set before attached, so the view can already ask it for the run loop or a
        // resize while attaching.
        view->setFrame (this);

        // For X11 embedding, the view receives the window number cast to a pointer.
        if (view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID) != kResultTrue)
        {
            error = "the editor does not attach";
            close();
            return false;
        }

        return true;
    }

    bool EditorWindow::openBare (std::string& error)
    {
        if (isOpen())
            return true;

        if (! openDisplay (error))
            return false;

        // The platform is not checked here, because the view is never attached and is only asked
        // for its size.
        auto* sizedView = controller.createView (Vst::ViewType::kEditor);
        if (sizedView == nullptr)
        {
            error = "the controller makes no editor";
            return false;
        }

        ViewRect size {};
        sizedView->getSize (&size);
        // view stays null, so isOpen is true only because of the window, and close will only
        // destroy that window.
        sizedView->release();

        makeWindow (size);
        return true;
    }

    int EditorWindow::displayConnection() const
    {
        // The socket descriptor of the host's own connection. Each XOpenDisplay has its own,
        // separate from the plug-in's.
        return display != nullptr ? ConnectionNumber (display) : -1;
    }

    void EditorWindow::close()
    {
        if (view != nullptr)
        {
            // removed pairs with attached, which needs a window. A view closed before its window
            // existed was never attached.
            if (window != 0)
                view->removed();

            // The frame is cleared before the release, so the view keeps no pointer to this
            // object.
            view->setFrame (nullptr);
            view->release();
            view = nullptr;
        }

        if (window != 0)
        {
            XDestroyWindow (display, window);
            // The sync makes the destruction reach the server before close returns.
            XSync (display, False);
            window = 0;
        }
    }

    void EditorWindow::drainEvents()
    {
        if (display == nullptr)
            return;

        // XPending flushes the output and reads what has arrived. Every event is discarded.
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
        }
    }

    void EditorWindow::mouse (MouseEvent kind, int x, int y)
    {
        if (window == 0)
            return;

        // The innermost window under the point, with the point in its coordinates.
        const auto root = DefaultRootWindow (display);
        ::Window editorWindow = root;
        ::Window below = root;
        int editorX = x;
        int editorY = y;

        // Each step descends into the child that contains the point, until there is none. For
        // example, root, then the host's window, then the plug-in's child, then none: editorWindow
        // ends as the plug-in's child, with editorX and editorY in its coordinates.
        while (below != 0)
        {
            editorWindow = below;
            if (! XTranslateCoordinates (display, root, editorWindow, x, y, &editorX, &editorY, &below))
                return;
        }

        // Nothing is sent when the point lies on no window, or on the host's window but outside
        // any window of the plug-in's.
        if (editorWindow == root || editorWindow == window)
            return;

        // X reports the state from before the event, so a press carries no button state, while a
        // release and a drag carry Button1.
        const auto buttonHeld = kind == MouseEvent::release || kind == MouseEvent::dragTo;
        const auto state = buttonHeld ? static_cast<unsigned> (Button1Mask) : 0u;
        XEvent event {};
        long mask = 0;

        if (kind == MouseEvent::press || kind == MouseEvent::release)
        {
            event.xbutton.type = kind == MouseEvent::press ? ButtonPress : ButtonRelease;
            event.xbutton.x = editorX;
            event.xbutton.y = editorY;
            event.xbutton.x_root = x;
            event.xbutton.y_root = y;
            event.xbutton.state = state;
            event.xbutton.button = Button1;
            event.xbutton.same_screen = True;
            mask = kind == MouseEvent::press ? ButtonPressMask : ButtonReleaseMask;
        }
        else
        {
            event.xmotion.type = MotionNotify;
            event.xmotion.x = editorX;
            event.xmotion.y = editorY;
            event.xmotion.x_root = x;
            event.xmotion.y_root = y;
            event.xmotion.state = state;
            event.xmotion.same_screen = True;
            // Drags use ButtonMotionMask and plain moves use PointerMotionMask, matching what a
            // window selects to hear each kind.
            mask = buttonHeld ? ButtonMotionMask : PointerMotionMask;
        }

        event.xany.display = display;
        event.xany.window = editorWindow;
        event.xbutton.root = DefaultRootWindow (display);
        event.xbutton.time = CurrentTime;

        // With propagate set, a window that does not select the mask passes the event up to its
        // ancestors.
        XSendEvent (display, editorWindow, True, mask, &event);
        XFlush (display);
    }

    EditorWindow::Area EditorWindow::otherWindow()
    {
        if (display == nullptr)
            return {};

        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        Area found {};

        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return {};

        // XQueryTree lists the root's children from bottom to top of the stacking order, so the
        // search runs from the top down. It stops once an area with a width is found.
        for (unsigned i = count; i-- > 0 && found.width == 0;)
        {
            XWindowAttributes attributes {};

            // The host's own window, windows whose attributes cannot be read, and windows that are
            // not viewable are skipped.
            if (children[i] == window || XGetWindowAttributes (display, children[i], &attributes) == 0
                || attributes.map_state != IsViewable)
                continue;

            found = { attributes.x, attributes.y, attributes.width, attributes.height };
        }

        if (children != nullptr)
            XFree (children);

        return found;
    }

    tresult PLUGIN_API EditorWindow::resizeView (IPlugView* resized, ViewRect* newSize)
    {
        // Only the view this frame holds can resize, and only once its window exists.
        if (resized == nullptr || resized != view || newSize == nullptr || window == 0)
            return kInvalidArgument;

        XResizeWindow (display, window, static_cast<unsigned> (std::max (newSize->getWidth(), 1)),
                       static_cast<unsigned> (std::max (newSize->getHeight(), 1)));
        XSync (display, False);
        // The window is resized first, then the view is told. The view's answer is what the
        // plug-in gets back.
        return view->onSize (newSize);
    }

    tresult PLUGIN_API EditorWindow::queryInterface (const TUID queried, void** obj)
    {
        // The run loop is offered only when one was given. Otherwise the query falls through to
        // IPlugFrame and FUnknown alone.
        if (runLoop != nullptr && FUnknownPrivate::iidEqual (queried, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*> (runLoop);
            return kResultOk;
        }

        return HostObject<IPlugFrame>::queryInterface (queried, obj);
    }
}
