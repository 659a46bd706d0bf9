// The opener module of the global page API object.
