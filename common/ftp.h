// FTP transfers of the support channel, on the platform's libcurl core
// (curlcore.h), over explicit TLS (AUTH TLS for the control and the data
// connection) with the server's certificate and host name verified against
// the CA bundle setting; only a host setting that writes out "ftp://" speaks
// plain FTP, the password then in the clear. A server that refuses TLS never
// sees the account otherwise:
//   zmFtpRec            one transfer: host, account, files, time-outs
//   zmFtpUpload         creates the remote folders, then uploads a file
//   zmFtpMakeFolders    "mkd" for each leading part of a remote path
//   zmFtpDelete         "DELE" of a remote file
//   zmCurlErrorText     the text of a libcurl result code
// The account goes to libcurl as options, never into a URL, a log or an
// error text.
#pragma once

#include <string>

struct zmFtpRec {
    std::string host;     // "host[:port]" (TLS) or "ftp://host[:port]" (plain)
    std::string user;     // no built-in account
    std::string password; // never logged
    std::string localFile;
    std::string remotePath; // "<folder>/<file>", relative to the login folder
    // An upload's connect and login, and each stretch of it that moves less
    // than 1 KiB a second; the server's answer to each command within one
    // second less. Not the whole upload: a file that keeps that rate goes
    // however long it takes. The folders and a delete: the whole exchange.
    int timeoutSeconds = 30;
    int attempts = 1;
    int pauseSeconds = 1;
    int binary = 1;
};

// "" for 0; "DNS ISSUE", "Destination file could not be downloaded.",
// "FTP Write Error.", "FTP Quote Error.", "FTP failed to upload file.",
// "TIMEOUT", "Invalid user/pwd.", else "Error code %d.".
std::string zmCurlErrorText(int code);

// 1 when the file arrived; else 0 and err.
int zmFtpUpload(const zmFtpRec &rec, std::string *err);
// "mkd <part>" for every leading folder of remotePath, cumulatively joined
// with '/'; failures (a folder that exists) are ignored.
void zmFtpMakeFolders(const zmFtpRec &rec);
// "DELE <remotePath>"; 1 when the server took it, else 0 and err.
int zmFtpDelete(const zmFtpRec &rec, std::string *err);
