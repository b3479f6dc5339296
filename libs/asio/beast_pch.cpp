// Holds the precompiled Beast and Asio headers that the files including
// Beast share (see lab_beast_pch in cmake/lab.cmake); compiles to nothing.
