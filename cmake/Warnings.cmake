# Warnings for the project's own sources only; the framework's code keeps its own.
set(KELO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wconversion)
# Code that implements the VST3 interfaces, which are COM-style: released, never deleted
# through a base pointer.
set(KELO_DIRECT_WARNINGS ${KELO_WARNINGS})
list(REMOVE_ITEM KELO_DIRECT_WARNINGS -Wnon-virtual-dtor)
