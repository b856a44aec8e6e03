// Translation unit for libraries whose code is all in headers.
