#pragma once

// The desktop's own start-up needs of a program that pictures the screen or
// fakes input.

namespace lab::platform {

// Makes the desktop's client library safe for threads that each hold their
// own connection, and keeps its errors from ending the process (a lost or
// refusing display fails the call that met it). Call it first in main,
// before any other thread starts; later calls do nothing.
void prepare_desktop();

}  // namespace lab::platform
