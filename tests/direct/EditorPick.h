#pragma once

// A program picked in the plug-in's own editor, as a user picks it: the editor shown in a
// window of the host's on the display DISPLAY names, the program box clicked, and the
// program clicked in the menu the box opens. The host hands over no run loop, so the
// framework serves the editor from its own message thread.
#include "DirectHost.h"
#include "EditorWindow.h"

#include <chrono>
#include <string>
#include <thread>

namespace kelo::vst3
{
    // Waits until done() holds, for up to the timeout; true when it did.
    template <typename Condition>
    bool waitUntil (Condition done, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        while (! done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return true;
    }

    // True once the menu has opened, the program was clicked in it and the menu has
    // closed again; the editor is closed before it returns, once its messages have run.
    // A busy machine can leave a click unanswered (the box still painting, the menu not
    // yet tracking the mouse), so each click is tried again while nothing came of it.
    inline bool pickInEditor (Plugin& plugin, int program, int numPrograms, std::string& error)
    {
        using Mouse = EditorWindow::MouseEvent;
        using std::chrono::milliseconds;

        EditorWindow editor (*plugin.controller, nullptr);

        if (! editor.open (error))
            return false;

        constexpr int attempts = 4;

        const auto click = [&] (int x, int y)
        {
            editor.mouse (Mouse::moveTo, x, y);
            std::this_thread::sleep_for (milliseconds (150));
            editor.mouse (Mouse::press, x, y);
            std::this_thread::sleep_for (milliseconds (50));
            editor.mouse (Mouse::release, x, y);
        };

        // The program box's centre: the header's right end (KeloEditor::resized).
        constexpr int boxX = 622, boxY = 46;
        EditorWindow::Area menu {};
        const auto menuOpen = [&] { return (menu = editor.otherWindow()).height > 0; };
        std::this_thread::sleep_for (milliseconds (300));

        for (int attempt = 0; ! menuOpen(); ++attempt)
        {
            if (attempt == attempts)
            {
                error = "the program box opens no menu";
                return false;
            }

            click (boxX, boxY);
            waitUntil (menuOpen, milliseconds (5000));
        }

        // The menu takes no click in its first quarter second. Its items share its height.
        const auto itemX = menu.x + menu.width / 2;
        const auto itemY = menu.y + (2 * program + 1) * menu.height / (2 * numPrograms);
        const auto menuClosed = [&] { return editor.otherWindow().height == 0; };

        for (int attempt = 0; ! menuClosed(); ++attempt)
        {
            if (attempt == attempts)
            {
                error = "the menu stays open";
                return false;
            }

            std::this_thread::sleep_for (milliseconds (400));
            click (itemX, itemY);
            waitUntil (menuClosed, milliseconds (5000));
        }

        // The box tells of its new choice from the message loop, and the pick reaches the
        // host's Program parameter from there: a busy machine's late message would be
        // lost with the editor, so the editor stays until the pick has arrived (or, for
        // a pick of the program already shown, a while).
        const auto programParameter = plugin.programParameter();
        const auto picked = program / static_cast<double> (numPrograms - 1);
        waitUntil ([&] { return plugin.controller->getParamNormalized (programParameter) == picked; },
                   milliseconds (5000));
        std::this_thread::sleep_for (milliseconds (300));
        editor.close();
        return true;
    }
}
