# The trade module against an in-process server: components from the delivered configuration,
# order entry, orders, cancelling.
vframe_add_test(modules trademodule LIBS vframe vservercore vdatawidgets
    SOURCES ${CMAKE_SOURCE_DIR}/tests/common/clientfixture.h)
add_dependencies(tst_modules_trademodule vtrade)
