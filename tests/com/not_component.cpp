// SPDX-License-Identifier: Apache-2.0
// A loadable module that is not a component: it has no entry point.

extern "C" __attribute__((visibility("default"))) int tawqi_test_plain_function() { return 7; }
