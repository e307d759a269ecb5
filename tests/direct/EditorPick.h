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

    // True once the program was picked: the menu opened, the program was clicked in it,
    // and the pick reached the host (the Program parameter showing it or edited to it, or
    // else the gestures in which a pick's values arrive, several parameters at once, as
    // when the host's automation of the program overrides the pick at once); the editor
    // is closed before it returns, once its messages have run.
    // A busy machine can leave a click unanswered (the box still painting, the menu not
    // yet tracking the mouse) or close the menu without a pick, so each step is tried
    // again while nothing came of it, as a user would.
    inline bool pickInEditor (Plugin& plugin, int program, int numPrograms, std::string& error)
    {
        using Mouse = EditorWindow::MouseEvent;
        using std::chrono::milliseconds;

        EditorWindow editor (*plugin.controller, nullptr);

        if (! editor.open (error))
            return false;

        constexpr int attempts = 4;

        // A click, unless the window it was meant for has gone by the time the button
        // goes down: it would land on whatever lies below.
        const auto click = [&] (int x, int y, auto stillThere)
        {
            editor.mouse (Mouse::moveTo, x, y);
            std::this_thread::sleep_for (milliseconds (150));

            if (! stillThere())
                return;

            editor.mouse (Mouse::press, x, y);
            std::this_thread::sleep_for (milliseconds (50));
            editor.mouse (Mouse::release, x, y);
        };

        // The program box's centre: the header's right end (KeloEditor::resized).
        constexpr int boxX = 622, boxY = 46;
        EditorWindow::Area menu {};
        const auto menuOpen = [&] { return (menu = editor.otherWindow()).height > 0; };
        const auto menuClosed = [&] { return editor.otherWindow().height == 0; };

        // The box tells of its new choice from the message loop, and the pick reaches the
        // host from there: a busy machine's late message would be lost with the editor,
        // so the editor stays until the pick has arrived.
        const auto programParameter = plugin.programParameter();
        const auto picked = program / static_cast<double> (numPrograms - 1);
        const auto arrived = [&]
        {
            return plugin.controller->getParamNormalized (programParameter) == picked
                   || plugin.handler.hasEdit (programParameter, picked);
        };

        std::this_thread::sleep_for (milliseconds (300));

        const auto pickRan = [&] { return arrived() || plugin.handler.gesturedParameters() > 1; };

        for (int pick = 0; ! pickRan(); ++pick)
        {
            if (pick == attempts)
            {
                error = "the pick does not reach the host";
                return false;
            }

            for (int attempt = 0; ! menuOpen(); ++attempt)
            {
                if (attempt == attempts)
                {
                    error = "the program box opens no menu";
                    return false;
                }

                click (boxX, boxY, menuClosed);
                waitUntil (menuOpen, milliseconds (5000));
            }

            // The menu takes no click in its first quarter second, and a busy machine may
            // show it before it has its final place and size: the item is clicked once the
            // menu has stood still, and only while it is open, since a click that missed
            // it would land on the editor below. Its items share its height.
            const auto menuSettled = [&]
            {
                const auto before = menu;
                std::this_thread::sleep_for (milliseconds (200));
                return menuOpen() && menu.x == before.x && menu.y == before.y && menu.width == before.width
                       && menu.height == before.height;
            };

            for (int attempt = 0;; ++attempt)
            {
                std::this_thread::sleep_for (milliseconds (250));

                waitUntil ([&] { return menuClosed() || menuSettled(); }, milliseconds (5000));

                if (menuClosed())
                    break;

                if (attempt == attempts)
                {
                    error = "the menu stays open";
                    return false;
                }

                click (menu.x + menu.width / 2, menu.y + (2 * program + 1) * menu.height / (2 * numPrograms), menuOpen);
                waitUntil (menuClosed, milliseconds (5000));
            }

            waitUntil (arrived, milliseconds (5000));
        }

        // A pick seen only by its first gestures may still be on its way from the message
        // loop: the editor stays until it has arrived.
        waitUntil (arrived, milliseconds (5000));
        std::this_thread::sleep_for (milliseconds (300));
        editor.close();
        return true;
    }
}
