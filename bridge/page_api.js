// The global page API object; provided by the page bridge.
