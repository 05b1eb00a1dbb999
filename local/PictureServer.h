#pragma once

/** The LAN picture server. */
class PictureServer
{
};
