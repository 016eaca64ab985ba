// The test programs run on one single-threaded apartment, as the host does.
#include <gtest/gtest.h>

#include "support.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wtest::ComApartment apartment;
    return RUN_ALL_TESTS();
}
