// Checks that a statement raises EABSException with a given native code and message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/base/ABSExcept.h"

// If the statement returns normally the next line records a failure; only EABSException is caught,
// so any other exception leaves the test. Both the native code and the whole message must match.
// The do/while(false) wrapper makes the macro one statement that takes a trailing semicolon.
#define EXPECT_ENGINE_ERROR(statement, code, message)                         \
  do {                                                                        \
    try {                                                                     \
      statement;                                                              \
      ADD_FAILURE() << "no error from " #statement;                           \
    } catch (const ::tabshift::EABSException& error) {                        \
      EXPECT_EQ(error.NativeError(), code) << error.Message();                \
      EXPECT_EQ(error.Message(), std::string(message)) << "from " #statement; \
    }                                                                         \
  } while (false)

// Same as EXPECT_ENGINE_ERROR, but only the native code is compared; the message is printed on a
// mismatch.
#define EXPECT_ENGINE_CODE(statement, code)                    \
  do {                                                         \
    try {                                                      \
      statement;                                               \
      ADD_FAILURE() << "no error from " #statement;            \
    } catch (const ::tabshift::EABSException& error) {         \
      EXPECT_EQ(error.NativeError(), code) << error.Message(); \
    }                                                          \
  } while (false)
