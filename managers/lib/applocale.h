// The C library's locale in the managers. Qt's application object takes the
// user's locale for every category; the code the managers share with the
// services formats numbers and maps case through the C library, and what it
// formats goes into files and command lines other programs read. So numbers
// and character classes go back to the services' forms (a decimal point,
// ASCII case free of the Turkish i, UTF-8 text), while what Qt shows in the
// windows keeps the user's conventions.
//   zmMgrProgramLocale   once, after the application object is made
#pragma once

void zmMgrProgramLocale();
