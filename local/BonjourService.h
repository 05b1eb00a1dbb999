#pragma once

namespace pondo
{
    /** One DNS-SD service registration. */
    class BonjourService
    {
    };
}
