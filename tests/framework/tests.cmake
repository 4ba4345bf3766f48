# The widget-side helpers.
vframe_add_test(framework guihelpers LIBS vframe)
# The core alone: configuration store, shared helpers, what the core asks a user to see.
vframe_add_test(framework config LIBS vframecore)
vframe_add_test(framework helpers LIBS vframecore)
vframe_add_test(framework notifier LIBS vframecore)
