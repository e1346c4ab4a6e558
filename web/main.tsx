// Entry module of the page.
import { bootApp } from './shell/app/boot';

bootApp();
