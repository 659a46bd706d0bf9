// The notification module of the global page API object.
